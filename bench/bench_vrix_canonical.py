"""Python's sorted, ASCII-only JSON plus SHA-256 over the document bench_vrix_canonical wrote."""
import hashlib
import json
import sys
import time


def main() -> None:
    with open(sys.argv[1], encoding="utf-8") as f:
        doc = json.load(f)
    best = float("inf")
    for _ in range(20):
        t0 = time.perf_counter()
        text = json.dumps(doc, sort_keys=True, separators=(",", ":"), ensure_ascii=True)
        digest = hashlib.sha256(text.encode("ascii")).hexdigest()
        best = min(best, time.perf_counter() - t0)
    print(f"python dumps+sha256: {best * 1000:.3f} ms for {len(text)} bytes (digest {digest[:12]}...)")


if __name__ == "__main__":
    main()
