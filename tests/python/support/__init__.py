"""Loopback servers that stand in for outside services the tests cannot reach."""
