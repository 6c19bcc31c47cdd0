"""A first look at verided: import the native module and show what it offers."""

import verided
import verided._verided as native

print(native.__doc__)
print()
print("exported:", ", ".join(native.__all__) if hasattr(native, "__all__") else "(nothing yet)")
