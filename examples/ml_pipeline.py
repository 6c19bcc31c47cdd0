"""An ML pipeline: a scaler and a classifier fitted on a small data set that ships with the
examples (examples/fruit.csv: weight, width and height of 60 lemons, apples and oranges),
scored on rows it did not see, stored as a model artefact in an on-disk registry, read back
from a fresh registry, promoted, and a drift check of new measurements.

The ML classes keep no pickled objects: an artefact records how the model was made (its
steps and their settings) and what it was trained on; loading rebuilds the pipeline and
fits it again on the same rows, which gives the same model.

    make build && PYTHONPATH=build/release/python python3 examples/ml_pipeline.py
"""

import csv
import json
import pathlib
import tempfile

import numpy as np

import verided.ml as vml

DATA = pathlib.Path(__file__).with_name("fruit.csv")
KINDS = ["lemon", "apple", "orange"]
RECIPE = [["scaler", "StandardScaler", {}],
          ["model", "LogisticRegression", {"c": 1.0, "max_iter": 200}]]


def load_fruit():
    with open(DATA, newline="") as f:
        rows = list(csv.DictReader(f))
    names = [name for name in rows[0] if name != "kind"]
    x = np.array([[float(row[name]) for name in names] for row in rows])
    y = np.array([float(KINDS.index(row["kind"])) for row in rows])
    return x, y, names


def build(recipe):
    return vml.Pipeline([(step, getattr(vml, cls)(**params)) for step, cls, params in recipe])


def artefact(x, names):
    """The registry's record of a model: what it is, how it was made, what it learnt from."""
    return {"algorithm_name": "fruit-classifier", "version": 1,
            "metadata": {"n_samples": len(x), "n_features": len(names), "fit_time_secs": 0.0,
                         "feature_names": names},
            "model_bytes": json.dumps(RECIPE).encode()}


def main():
    x, y, names = load_fruit()
    train, test = np.arange(len(x)) % 3 != 0, np.arange(len(x)) % 3 == 0
    pipeline = build(RECIPE)
    pipeline.fit(x[train], y[train])
    predicted = pipeline.predict(x[test])
    print(f"accuracy on {test.sum()} unseen rows: {vml.accuracy_score(y[test], predicted):.3f}")

    with tempfile.TemporaryDirectory() as folder:
        version = vml.ModelRegistry(folder).register("fruit", artefact(x[train], names))
        print("registered: fruit version", version)

        reopened = vml.ModelRegistry(folder)  # a new process would do the same
        entry = reopened.get("fruit")
        print("read back:", entry["artifact"]["metadata"]["feature_names"], "stage", entry["stage"])
        again = build(json.loads(bytes(entry["artifact"]["model_bytes"])))
        again.fit(x[train], y[train])
        print("same predictions:", bool((again.predict(x[test]) == predicted).all()))
        reopened.set_stage("fruit", version, "staging")
        reopened.set_stage("fruit", version, "production")
        print("stage now:", reopened.get_by_stage("fruit", "production")["stage"])

    # Drift: new measurements against the data set's own distribution (few bins, as the
    # samples are small). A supplier whose fruit weigh 40% more shifts `weight_g`.
    monitor = vml.DriftMonitor(x, names, {"num_bins": 5})
    for label, batch in [("usual supplier", x[test]), ("new supplier", x[test] * [1.4, 1, 1])]:
        report = monitor.check(batch)
        drifted = [name for name, f in report["features"].items() if f["drifted"]]
        print(f"drift, {label}: {report['overall_drifted']} {drifted}")


if __name__ == "__main__":
    main()
