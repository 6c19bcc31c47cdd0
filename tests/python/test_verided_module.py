"""The module `_verided` itself: docstring, `__all__` in registration order, class modules,
re-import, import without threads, module-level functions bound to the module."""

import importlib
import os
import subprocess
import sys
import textwrap

import pytest

import verided
import verided._verided as native

import registration_order as order

MODULE_DOC = (
    "Verided workflow engine Python binding.\n"
    "\n"
    "Classes:\n"
    "    `NodeRegistry`: Registry of available node types.\n"
    "    `WorkflowBuilder`: Builder for constructing workflow DAGs.\n"
    "    `Workflow`: Immutable, validated workflow DAG.\n"
    "    `Runtime`: Workflow execution engine.\n"
    "    `RuntimeConfig`: Configuration for the Runtime."
)


def test_docstring_is_exact():
    assert native.__doc__ == MODULE_DOC


# Names that are always built: the workflow-run exceptions and the frame's own functions.
ALWAYS_BUILT = order.area("workflow_exceptions") + order.area("observability") + order.area("governance_functions")
FUNCTIONS = [name for name in order.FUNCTIONS if hasattr(native, name)]


def test_all_lists_what_is_built_in_registration_order():
    names = native.__all__
    assert len(set(names)) == len(names)
    assert set(ALWAYS_BUILT) <= set(names)
    unknown = [name for name in names if name not in order.FINAL]
    assert unknown == []
    positions = [order.FINAL.index(name) for name in names]
    assert positions == sorted(positions)
    for name in native.__all__:
        assert getattr(native, name).__name__ == name
    assert "PanicException" not in native.__all__
    assert verided.__all__ == native.__all__


# Classes whose definitions name a module; every other class names none and reads "builtins".
CLASS_MODULES = {"ExecutionContext": "verided", "ExecuteOpts": "verided", "AuthorityProjection": "verided",
                 "RowStream": "verided", "DerivesFromEdge": "verided.rag_provenance",
                 "QueryEval": "verided.rag_diagnostics",
                 "RAGDiagnostics": "verided.rag_diagnostics", "RetrieverLeaderboard": "verided.rag_diagnostics",
                 "UploadFile": "verided._verided", "Multipart": "verided._verided",
                 "VelderAsgiEngine": "verided._verided"}
CLASS_MODULES.update({name: "verided._verided" for name in order.area("a2a") if not name.endswith("Error")})
# The ML area's classes report "verided.ml", with two exceptions.
CLASS_MODULES.update({name: "verided.ml" for name in order.area("ml")})
CLASS_MODULES.update({name: "verided.align_serving" for name in order.area("align_serving")})
CLASS_MODULES.update({name: "verided.rl" for name in order.area("rl")})
CLASS_MODULES.update({"ModelVisualizer": "verided._verided", "DLDiagnostics": "verided.ml.dl_diagnostics"})
CLASS_MODULES.update({name: "verided._verided" for name in order.area("mcp") if name.startswith("McpCanonical")})
CLASS_MODULES.update({name: "verided._verided" for name in order.area("mcp") if name.startswith("JsonRpc")})
CLASS_MODULES.update({name: "verided._verided" for name in order.area("mcp_client") if name.startswith("Mcp")})
CLASS_MODULES.update({name: "verided.mcp" for name in order.area("mcp_governance")})
CLASS_MODULES.update({name: "verided._verided" for name in order.area("oauth2")})
CLASS_MODULES.update({"PermissionManager": "verided._verided", "ElicitationSystem": "verided._verided"})
CLASS_MODULES.update({"GovernedDistiller": "verided.distill", "EvalRunner": "verided.distill",
                      "ProbeHarness": "verided.distill", "ProbeSeeder": "verided.distill"})


def test_classes_carry_the_module_their_definition_names():
    for name in native.__all__:
        obj = getattr(native, name)
        if isinstance(obj, type) and not issubclass(obj, BaseException):
            assert (name, obj.__module__) == (name, CLASS_MODULES.get(name, "builtins"))


def test_importing_again_gives_a_new_module_with_the_same_types():
    saved = sys.modules.pop("verided._verided")
    try:
        again = importlib.import_module("verided._verided")
        assert again is not saved
        assert again.__all__ == saved.__all__
        for name in saved.__all__:
            if name in FUNCTIONS:  # a new function object, bound to the new module
                assert getattr(again, name).__self__ is again
            else:
                assert getattr(again, name) is getattr(saved, name)
    finally:
        # The import also bound the new module as the package's attribute; both go back, so
        # that later tests and the native code see one and the same module.
        sys.modules["verided._verided"] = saved
        verided._verided = saved


def _python(code, env=None):
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True, text=True, timeout=60, env=env or dict(os.environ), check=True,
    ).stdout


def without_blas_pool():
    """The environment with OpenBLAS held to one thread. The threaded OpenBLAS the ML library
    links starts its pool when it is loaded, as numpy's own copy does on `import numpy`; the
    import checks count the threads of the package itself."""
    env = dict(os.environ)
    env["OPENBLAS_NUM_THREADS"] = "1"
    return env


def test_import_starts_no_thread():
    out = _python("""
        import os
        before = len(os.listdir('/proc/self/task'))
        import verided
        print(len(os.listdir('/proc/self/task')) - before)
    """, env=without_blas_pool())
    assert out.strip() == "0"


def test_command_line_prints_the_docstring():
    out = _python("import verided, verided._verided as m; print(m.__doc__)")
    assert out == MODULE_DOC + "\n"


@pytest.mark.parametrize("name", FUNCTIONS)
def test_functions_are_bound_to_the_module(name):
    function = getattr(native, name)
    assert function.__module__ == "verided._verided"
    assert function.__self__ is native
    signature = {"set_governance_required": "(value)", "configure_from_env": "(registry)",
                 "configure_from_env_full": "(registry)", "set_caller_clearance": "(clearance)",
                 "with_caller_clearance": "(clearance)", "apply_read_classification": "(model, record)",
                 "mask_value": "(value, classification, strategy=None)",
                 "apply_classification_to_record": "(record, field_classifications)",
                 "format_record_id_for_event": "(model, record_id=None)",
                 "recall_at_k": "(retrieved, relevant, k)",
                 "a2a_validate_message": "(value)", "a2a_validate_part": "(value)",
                 "a2a_validate_artifact": "(value)", "a2a_conformance_validate_vectors_json": "(json)",
                 "precision_at_k": "(retrieved, relevant, k)",
                 "mean_reciprocal_rank": "(retrieved_batches, relevant_per_query)",
                 "ndcg_at_k": "(retrieved, relevance_scores, k)",
                 "context_utilization": "(context_tokens_used, context_tokens_retrieved)",
                 "observation_tier_parse": "(tier)", "cascade_scope_resolve": "(stored=None)",
                 "vrix_create_challenge": "(verifier_id)", "vrix_posture_score": "(posture)",
                 "vrix_chain_depth_score": "(depth)",
                 "vrix_constraint_coverage_score": "(dimensions_present)",
                 "vrix_track_record_score": "(anchor_count, chain_age_days)",
                 "vrix_suggest_eu_ai_act_articles": "(has_financial=False, has_human_oversight=False, "
                                                    "has_data_access=False, has_transparency_log=False)",
                 "validate_provenance_anchor": "(anchor)",
                 "register_rag_provenance_models": "(df)",
                 "register_rag_provenance_models_express": "(express)",
                 "persist_derives_from_edge": "(express, edge, tenant_id)",
                 "provenance_of": "(express, artifact, tenant_id)",
                 "derived_from_endpoint": "(express, endpoint, tenant_id)",
                 "drain_artifact_activation_events": "(df, tenant_id, directory)",
                 "sweep_unbacked_anchors": "(express, tenant_id)",
                 "sweep_orphaned_chunks": "(express, tenant_id, resolver)",
                 "compute_source_coverage": "(express, tenant_id, source_id, scope_label)",
                 "compute_corpus_coverage": "(express, tenant_id, scope_label, resolver)",
                 "render_corpus_coverage": "(express, tenant_id, scope_label, resolver)",
                 "aggregate_index_activation_overlap": "(express, tenant_id, threshold)",
                 "aggregate_artifact_activation_overlap": "(express, tenant_id, threshold)",
                 "render_activation_report": "(express, tenant_id, scope_label, threshold)",
                 "cross_val_score": '(estimator, x, y, cv=5, scoring="accuracy")',
                 "register_py_estimator": "(cls)", "unregister_py_estimator": "(cls)",
                 "train_test_split": "(x, y, test_size=0.2, random_state=None, shuffle=True)",
                 "data_profile": "(x, feature_names=None)", "device": "(prefer=None)",
                 "balanced_accuracy_score": "(y_true, y_pred, adjusted=False)",
                 "log_loss": "(y_true, y_prob, sample_weight=None)",
                 "brier_score_loss": "(y_true, y_prob, sample_weight=None)",
                 "hinge_loss": "(y_true, y_decision, sample_weight=None)",
                 "roc_auc_score": "(y_true, y_score, sample_weight=None)",
                 "average_precision_score": "(y_true, y_score, pos_label=1.0, sample_weight=None)",
                 **{metric: "(y_true, y_pred)" for metric in (
                     "median_absolute_error", "max_error", "confusion_matrix", "matthews_corrcoef")},
                 **{metric: "(y_true, y_pred, sample_weight=None)" for metric in (
                     "accuracy_score", "r2_score", "mean_squared_error", "mean_absolute_error",
                     "root_mean_squared_error", "explained_variance_score", "mean_absolute_percentage_error",
                     "mean_squared_log_error", "cohen_kappa_score", "hamming_loss", "zero_one_loss")},
                 **{metric: "(y_true, y_pred, pos_label=1.0, sample_weight=None)" for metric in (
                     "precision_score", "recall_score", "f1_score", "jaccard_score")},
                 "frozen_lake": "(slippery=False)",
                 "callable_environment": "(reset, step, observation_space_n, action_space_n)",
                 "run_tabular_episode": "(env, agent, seed=None)",
                 "train_tabular": "(env, agent, num_episodes, seed=None)",
                 "canonical_training_step_payload": "(step, reward, kl, loss)",
                 "canonical_run_start_payload": "(adapter_name, base_model, method)",
                 "stdio_transport": "(command, args=None)", "http_transport": "(url, trusted=False)",
                 "sse_transport": "(base_url, trusted=False)",
                 "zarn_intersect_envelopes": "(a_json, b_json)",
                 "split_envelope": "(parent, requests, reserve_pct)",
                 "validate_split": "(parent, requests, reserve_pct)",
                 "app_admin_role": "(app_id)", "app_operator_role": "(app_id)",
                 "generate_audit_report": "(project)", "intersect_constraints": "(envelopes)",
                 "analyze_constraints": "(envelope, check_history)",
                 "migrate_project": "(trust_dir)", "run_conformance": '(trust_dir, level="compatible")',
                 "delegate_verify_genesis": "(genesis, chain_owner)",
                 "delegate_rooted_genesis": '(chain_owner, spec_version="tessel-spec-1.0")',
                 "delegate_legal_next": "(state)", "delegate_is_legal_transition": "(from, to)",
                 "delegate_validate_vector_set": "(vectors)",
                 "delegate_compile_org": "(definition)",
                 "delegate_check_zarn_access":
                     "(role_id, knowledge_item, posture, compiled_org, clearances, ksps, bridges)",
                 "delegate_effective_multi_role_envelope": "(roles, task=None)"}.get(name, "()")
    assert function.__text_signature__ == signature
    if signature == "()":
        with pytest.raises(TypeError):
            function(1)
