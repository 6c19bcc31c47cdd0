"""RagVectorStore search and the sentence splitter, side by side with numpy and Python.

Writes 100,000 random 384-dimension vectors (as 64-bit floats, the store's precision), a
query and a large text to a temporary directory, runs bench_rag from $BUILD (default
build/release) on them, and times in this process numpy doing the same search (the matrix
product, the division by the stored norms and a stable sort by descending score, keeping
the top 10) twice: in float32, the usual numpy setting, and in float64, the precision the
store scores in. Also times a pure-Python sentence splitter with the same chunking rules.
Prints the best of BENCH_RUNS times and the ratios against the goals: search at least 0.8
of numpy's speed (shown against both numpy runs), splitting at least 10 times the Python
splitter's.
"""

import os
import random
import subprocess
import sys
import tempfile
import time

import numpy as np

RUNS = int(os.environ.get("BENCH_RUNS", "5"))
ROWS, DIM, TOP_K = 100_000, 384, 10
SEARCH_GOAL, SPLIT_GOAL = 0.8, 10.0
WHITE_SPACE = "\t\n\x0b\x0c\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000"


def best_ms(fn):
    best = float("inf")
    result = None
    for _ in range(RUNS):
        start = time.perf_counter()
        result = fn()
        best = min(best, (time.perf_counter() - start) * 1000)
    return best, result


def make_text():
    rng = random.Random(7)
    words = ["retrieval", "vector", "chunk", "über", "naïve", "context", "query", "the", "a", "embedding", "store"]
    sentences = []
    for _ in range(200_000):
        body = " ".join(rng.choice(words) for _ in range(rng.randint(3, 14)))
        sentences.append(body.capitalize() + rng.choice(".!?"))
    return " ".join(sentences)


def python_split_sentences(text, chunk_size):
    pieces, start = [], 0
    for i, ch in enumerate(text):
        if ch in ".!?":
            piece = text[start:i + 1].strip(WHITE_SPACE)
            if piece:
                pieces.append(piece)
            start = i + 1
    rest = text[start:].strip(WHITE_SPACE)
    if rest:
        pieces.append(rest)
    chunks, current, current_len = [], "", 0
    for piece in pieces:
        n = len(piece.encode())
        if not current:
            current, current_len = piece, n
        elif current_len + 1 + n <= chunk_size:
            current, current_len = current + " " + piece, current_len + 1 + n
        else:
            chunks.append(current)
            current, current_len = piece, n
    if current:
        chunks.append(current)
    return chunks


def numpy_search(matrix, norms, query):
    scores = (matrix @ query) / (norms * np.linalg.norm(query))
    order = np.argsort(-scores, kind="stable")[:TOP_K]
    return order, scores[order]


def main():
    build = os.environ.get("BUILD", "build/release")
    driver = os.path.join(build, "bench", "bench_rag")
    if not os.path.exists(driver):
        print(f"bench_rag: {driver} not built", file=sys.stderr)
        return 1
    rng = np.random.default_rng(11)
    matrix32 = rng.standard_normal((ROWS, DIM), dtype=np.float32)
    query32 = rng.standard_normal(DIM, dtype=np.float32)
    matrix64, query64 = matrix32.astype(np.float64), query32.astype(np.float64)
    text = make_text()
    with tempfile.TemporaryDirectory() as tmp:
        paths = [os.path.join(tmp, name) for name in ("matrix.f64", "query.f64", "text.txt")]
        matrix64.tofile(paths[0])
        query64.tofile(paths[1])
        with open(paths[2], "w", encoding="utf-8") as f:
            f.write(text)
        out = subprocess.run([driver, str(RUNS), str(ROWS), str(DIM), str(TOP_K)] + paths,
                             check=True, capture_output=True, text=True).stdout
    native = {}
    for line in out.splitlines():
        parts = line.split()
        native[parts[0]] = parts[1:]

    # Norms are kept with the vectors, as the store keeps each vector's sum of squares.
    norms32, norms64 = np.linalg.norm(matrix32, axis=1), np.linalg.norm(matrix64, axis=1)
    numpy32_ms, _ = best_ms(lambda: numpy_search(matrix32, norms32, query32))
    numpy64_ms, (order, _) = best_ms(lambda: numpy_search(matrix64, norms64, query64))
    python_ms, py_chunks = best_ms(lambda: python_split_sentences(text, 500))

    search_ms = float(native["search_ms"][0])
    top_id = native["search_ms"][2]
    split_ms = float(native["split_ms"][0])
    same_top = top_id == f"bench_{order[0]}"
    same_chunks = int(native["split_ms"][2]) == len(py_chunks)
    print(f"search, {ROWS:,} x {DIM}, top {TOP_K}, best of {RUNS}")
    print(f"  RagVectorStore (float64) {search_ms:8.2f} ms   same top hit as numpy float64: {same_top}")
    for name, numpy_ms in (("float32", numpy32_ms), ("float64", numpy64_ms)):
        print(f"  numpy {name} {numpy_ms:8.2f} ms   "
              f"speed vs numpy {name} {numpy_ms / search_ms:.2f} (goal >= {SEARCH_GOAL})")
    print(f"sentence splitter, {len(text.encode()) / 1e6:.1f} MB, chunk_size 500")
    print(f"  native {split_ms:8.2f} ms   pure Python {python_ms:8.2f} ms   "
          f"speed-up {python_ms / split_ms:.1f}x (goal >= {SPLIT_GOAL:.0f}x)   same chunk count: {same_chunks}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
