"""Shared by every test folder below: this folder is on the import path, so the support
modules here (`registration_order`, `event_support`) can be imported by name."""
