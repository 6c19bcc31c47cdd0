"""The classification functions from Python, beside the same masking written in pure Python.

  - `apply_classification_to_record` over 100,000 records of 20 fields (8 of them classified
    above the caller's clearance: redact, SHA-256, last four and none strategies);
  - `mask_value` over the same 2,000,000 field values, one call each.

The pure-Python forms do what the functions do: the clearance check per field, the strategy's
masking (hashlib for SHA-256, the text form of non-text values) and a new dict per record.
Prints seconds per pass and the speed-up, best of BENCH_RUNS rounds. Goal: >= 5x Python.

Also printed, as the floor of any record pass: building and freeing the same number of new
dicts of the same sorted keys alone (`dict.fromkeys`, no masking, no reading), and what the
speed-up would be if the native pass cost no more than that.
"""

import hashlib
import os
import time

from verided import _verided as v

RUNS = int(os.environ.get("BENCH_RUNS", "3"))
RECORDS = int(os.environ.get("BENCH_RECORDS", "100000"))
FIELDS = 20

DC, MS = v.DataClassification, v.MaskingStrategy
# (level, strategy) of the classified fields; the caller's clearance is Public (none installed).
CLASSIFIED = {
    "f0": (DC.pii(), MS.redact()), "f1": (DC.gdpr(), MS.hash()), "f2": (DC.pii(), MS.last_four()),
    "f3": (DC.sensitive(), MS.none_()), "f4": (DC.highly_confidential(), MS.encrypt()),
    "f5": (DC.internal(), None), "f6": (DC.pii(), MS.hash()), "f7": (DC.gdpr(), MS.last_four()),
}
PY_CLASSIFIED = {k: (lvl.sensitivity_level, str(s) if s is not None else "Redact") for k, (lvl, s) in CLASSIFIED.items()}


def make_records():
    records = []
    for i in range(RECORDS):
        r = {}
        for f in range(FIELDS):
            r[f"f{f}"] = f"value-{i}-{f}@example.com" if f % 2 == 0 else i * 31 + f
        records.append(r)
    return records


def py_mask(value, strategy):
    if strategy == "None":
        return value
    text = value if isinstance(value, str) else str(value)
    if strategy == "Redact":
        return "[REDACTED]"
    if strategy == "Hash":
        return hashlib.sha256(text.encode()).hexdigest()
    if strategy == "LastFour":
        return text if len(text) <= 4 else "*" * (len(text) - 4) + text[-4:]
    return "[ENCRYPTED]"


def py_apply(record, fields, clearance=0):
    out = {}
    for key, value in record.items():
        entry = fields.get(key)
        if entry is not None and clearance < entry[0]:
            value = py_mask(value, entry[1])
        out[key] = value
    return out


def py_mask_value(value, level, strategy, clearance=0):
    return py_mask(value, strategy) if clearance < level else value


def best(fn):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    records = make_records()
    apply = v.apply_classification_to_record
    native_records = best(lambda: [apply(r, CLASSIFIED) for r in records])
    python_records = best(lambda: [py_apply(r, PY_CLASSIFIED) for r in records])
    assert all(apply(r, CLASSIFIED) == py_apply(r, PY_CLASSIFIED) for r in records[:100])

    sorted_keys = [sorted(r) for r in records]
    floor_records = best(lambda: [dict.fromkeys(keys) for keys in sorted_keys])

    per_field = [(r[k], CLASSIFIED.get(k, (DC.public(), None)), PY_CLASSIFIED.get(k, (0, "Redact")))
                 for r in records for k in r]
    mask = v.mask_value
    native_values = best(lambda: [mask(value, c[0], c[1]) for value, c, _ in per_field])
    python_values = best(lambda: [py_mask_value(value, p[0], p[1]) for value, _, p in per_field])

    print(f"apply_classification_to_record, {RECORDS} records x {FIELDS} fields: "
          f"{native_records:.3f} s native, {python_records:.3f} s Python, {python_records / native_records:.2f}x")
    print(f"  floor: the {RECORDS} new dicts alone {floor_records:.3f} s, "
          f"at most {python_records / floor_records:.2f}x")
    print(f"mask_value, {len(per_field)} values: "
          f"{native_values:.3f} s native, {python_values:.3f} s Python, {python_values / native_values:.2f}x")


if __name__ == "__main__":
    main()
