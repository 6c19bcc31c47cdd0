import verided
import verided._verided as native


def test_package_reexports_the_native_module():
    assert native.__name__ == "verided._verided"
    for name in getattr(native, "__all__", ()):
        assert getattr(verided, name) is getattr(native, name)
