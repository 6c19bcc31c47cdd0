"""Reinforcement learning and alignment serving from Python, each beside a plain-Python or
standard-library baseline, in one run:

- train_tabular: Q-learning on the slippery 4x4 FrozenLake for EPISODES episodes (default
  10,000; epsilon from 1.0 to 0.05 over 50,000 updates) beside the same loop in pure Python
  over an equivalent pure-Python grid (same map, moves, slipping, 160-step truncation,
  epsilon-greedy choice, update rule). Both sides print their environment steps, so the
  work compared is visibly the same; goal >= 10x.
- Adapter fingerprint: the streamed SHA-256 the adapter registry computes, of a sparse
  temporary file of FP_BYTES (default 1 GiB; 0 skips it), beside hashlib.sha256 over the
  same file in 1 MiB reads. The fingerprint has no Python entry of its own (only native
  callers set an expected checksum), so the native driver bench_align_serving runs it from
  $BUILD (default build/release); goal >= 0.9x.
- ReplayBuffer: push of TRANSITIONS transitions (default 1,000,000) into a buffer of that
  capacity and sampling of as many in batches of 1,000, beside collections.deque with
  random.choices. Figures only.
- The engine's batch path (native driver): BATCH requests (default 10,000) through
  batch_generate against a backend that answers at once, beside awaiting that backend for
  each request directly. Figures only.

Where the time goes (one profiled pass at the default sizes, a shared and loaded machine):
- train_tabular: 0.07 s against 1.9 s for as many steps (about 26x; 250 ns per step against
  6.5 us). Every step runs natively (environment, ChaCha draws, table lookups); the
  interpreter sees one call. The pure-Python loop spends its time in the dict lookups of the
  greedy choice and the update.
- Fingerprint of 1 GiB: 1.15 GiB/s on both sides (1.0x). It is one read+update loop over
  64 KiB blocks; both sides are bound by SHA-256 itself (OpenSSL underneath both). A first
  cold round is slower on whichever side reads the file first.
- ReplayBuffer: push 0.86 s against 0.23 s for deque.append of tuples; sampling 0.62 s
  against 13.9 s. Building the Transition in Python is most of the push (about 0.6 us of
  0.86); the buffer copies it in once and sample copies each drawn element out once into a
  new Transition object, which its interface (Transition in, Transition out) requires.
  random.choices on a deque indexes a linked list of blocks, so each pick costs O(n) away
  from the ends: that is the baseline's own cost.
- Engine batch path: about 5 us per request against 0.4 us for awaiting the backend
  directly: each request is a spawned task with a permit, an in-flight count, the draining
  check and a one-slot channel back to the batch, as the concurrency limit and the ordered
  results require.

Usage: PYTHONPATH=build/release/python bench_rl_align.py
(environment: EPISODES, FP_BYTES, TRANSITIONS, BATCH, ROUNDS, BUILD)
"""
import collections
import hashlib
import json
import os
import random
import subprocess
import sys
import tempfile
import time

import verided._verided as v

EPISODES = int(os.environ.get("EPISODES", "10000"))
FP_BYTES = int(os.environ.get("FP_BYTES", str(1 << 30)))
TRANSITIONS = int(os.environ.get("TRANSITIONS", "1000000"))
BATCH = int(os.environ.get("BATCH", "10000"))
ROUNDS = int(os.environ.get("ROUNDS", "3"))
BUILD = os.environ.get("BUILD", "build/release")
DRIVER = os.path.join(BUILD, "bench", "bench_align_serving")

ALPHA, GAMMA = 0.1, 0.99
EPS_START, EPS_END, EPS_DECAY = 1.0, 0.05, 50000
MAP = ["SFFF", "FHFH", "FFFH", "HFFG"]


def timed(fn):
    start = time.perf_counter()
    out = fn()
    return time.perf_counter() - start, out


# ---- train_tabular beside pure Python


def ours_train(seed):
    env = v.frozen_lake(slippery=True)
    agent = v.QLearning(ALPHA, GAMMA, v.EpsilonSchedule(EPS_START, EPS_END, EPS_DECAY), seed=seed)
    return v.train_tabular(env, agent, EPISODES, seed=seed)


def python_train(seed):
    rows, width = len(MAP), len(MAP[0])
    cells = "".join(MAP)
    start, limit = cells.index("S"), 10 * rows * width
    rng = random.Random(seed)
    q = {}
    step_count = 0
    total_steps = successes = 0

    def epsilon():
        return (EPS_END - EPS_START) * min(step_count / EPS_DECAY, 1.0) + EPS_START

    def act(state):
        if epsilon() > rng.random():
            return rng.randrange(4)
        best = 0
        for a in range(1, 4):
            if not q.get((state, best), 0.0) > q.get((state, a), 0.0):
                best = a
        return best

    def move(position, action):
        action = (action + (3, 0, 1)[rng.randrange(3)]) % 4
        r, c = divmod(position, width)
        if action == 0:
            c = max(c - 1, 0)
        elif action == 1:
            r = min(r + 1, rows - 1)
        elif action == 2:
            c = min(c + 1, width - 1)
        else:
            r = max(r - 1, 0)
        return r * width + c

    for _ in range(EPISODES):
        state, steps = start, 0
        action = act(state)
        while True:
            nxt = move(state, action)
            steps += 1
            cell = cells[nxt]
            reward = 1.0 if cell == "G" else 0.0
            terminated = cell in "HG"
            done = terminated or steps >= limit
            next_action = None if done else act(nxt)
            old = q.get((state, action), 0.0)
            target = 0.0 if done else max(q.get((nxt, a), 0.0) for a in range(4))
            q[(state, action)] = ((GAMMA * target + reward) - old) * ALPHA + old
            step_count += 1
            if done:
                total_steps += steps
                successes += reward > 0
                break
            state, action = nxt, next_action
    return total_steps, successes / EPISODES


def bench_train():
    ours = [timed(lambda: ours_train(7)) for _ in range(ROUNDS)]
    theirs = timed(lambda: python_train(7))
    t_ours = min(t for t, _ in ours)
    stats, (t_py, (steps_py, rate_py)) = ours[0][1], theirs
    steps_ours, rate_ours = sum(stats.episode_lengths), stats.success_rate()
    print(f"train_tabular {EPISODES} episodes  ours {t_ours:8.4f} s ({steps_ours} steps, success {rate_ours:.3f})"
          f"   python {t_py:8.4f} s ({steps_py} steps, success {rate_py:.3f})   speed-up {t_py / t_ours:7.1f}x"
          f"   per step {t_ours / steps_ours * 1e9:6.0f} ns vs {t_py / steps_py * 1e9:6.0f} ns", flush=True)


# ---- fingerprint beside hashlib


def hashlib_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb", buffering=0) as f:
        while chunk := f.read(1 << 20):
            digest.update(chunk)
    return digest.hexdigest()


def bench_fingerprint():
    if FP_BYTES <= 0:
        print("fingerprint skipped (FP_BYTES=0)")
        return
    if not os.path.exists(DRIVER):
        print(f"fingerprint skipped: {DRIVER} not built")
        return
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "adapter.bin")
        with open(path, "wb") as f:
            f.write(os.urandom(1 << 20))  # some real bytes before the hole
            f.truncate(FP_BYTES)
        out = subprocess.run([DRIVER, "fingerprint", path, str(ROUNDS)], capture_output=True, text=True, check=True)
        ours = json.loads(out.stdout)
        t_py = min(timed(lambda: hashlib_sha256(path))[0] for _ in range(ROUNDS))
        same = ours["sha256"] == hashlib_sha256(path)
    gib = FP_BYTES / (1 << 30)
    print(f"fingerprint {gib:.2f} GiB  ours {ours['seconds']:8.4f} s ({gib / ours['seconds']:5.2f} GiB/s)"
          f"   hashlib {t_py:8.4f} s ({gib / t_py:5.2f} GiB/s)   ratio {t_py / ours['seconds']:5.2f}x"
          f"   same digest {same}", flush=True)


# ---- replay buffer beside deque + random.choices


def ours_replay():
    buf = v.ReplayBuffer(TRANSITIONS, seed=1)
    transition = v.Transition
    t_push, _ = timed(lambda: [buf.push(transition(i & 15, i & 3, 1.0, (i + 1) & 15, False))
                               for i in range(TRANSITIONS)])
    t_sample, _ = timed(lambda: [buf.sample(1000) for _ in range(TRANSITIONS // 1000)])
    return t_push, t_sample


def python_replay():
    buf = collections.deque(maxlen=TRANSITIONS)
    rng = random.Random(1)
    t_push, _ = timed(lambda: [buf.append((i & 15, i & 3, 1.0, (i + 1) & 15, False)) for i in range(TRANSITIONS)])
    t_sample, _ = timed(lambda: [rng.choices(buf, k=1000) for _ in range(TRANSITIONS // 1000)])
    return t_push, t_sample


def bench_replay():
    ours = min(ours_replay() for _ in range(ROUNDS))
    theirs = min(python_replay() for _ in range(ROUNDS))
    print(f"replay {TRANSITIONS} push/sample  ours {ours[0]:8.4f} / {ours[1]:8.4f} s"
          f"   deque+choices {theirs[0]:8.4f} / {theirs[1]:8.4f} s"
          f"   ratio {theirs[0] / ours[0]:5.2f}x / {theirs[1] / ours[1]:5.2f}x", flush=True)


# ---- the engine's batch path


def bench_batch():
    if not os.path.exists(DRIVER):
        print(f"batch path skipped: {DRIVER} not built")
        return
    out = subprocess.run([DRIVER, "batch", str(BATCH), str(ROUNDS)], capture_output=True, text=True, check=True)
    r = json.loads(out.stdout)
    print(f"engine batch {r['requests']} requests  engine {r['engine']:8.4f} s   direct {r['direct']:8.4f} s"
          f"   per request {r['engine'] / r['requests'] * 1e6:6.2f} us vs {r['direct'] / r['requests'] * 1e6:6.2f} us",
          flush=True)


def main():
    selected = set(sys.argv[1:])
    for name, fn in (("train", bench_train), ("fingerprint", bench_fingerprint), ("replay", bench_replay),
                     ("batch", bench_batch)):
        if not selected or name in selected:
            fn()


if __name__ == "__main__":
    main()
