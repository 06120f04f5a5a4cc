"""The .pyi stubs must describe what the package really offers."""
import ast
import inspect
from pathlib import Path

import pytest

import ulvane
from ulvane import _core

PACKAGE = Path(ulvane.__file__).parent


def stub_nodes(name, kind):
    tree = ast.parse((PACKAGE / name).read_text())
    return {node.name: node for node in tree.body if isinstance(node, kind)}


def stub_functions(name):
    return stub_nodes(name, ast.FunctionDef)


def stub_signature(node):
    """[(name, default or None)] of every parameter, keyword-only ones included."""
    arguments = node.args
    names = arguments.args + arguments.kwonlyargs
    defaults = ([None] * (len(arguments.args) - len(arguments.defaults)) + arguments.defaults
                + arguments.kw_defaults)
    return [(a.arg, None if d is None else ast.literal_eval(d)) for a, d in zip(names, defaults)]


def test_public_stub_matches_the_package():
    stubs = stub_functions("__init__.pyi")
    assert set(stubs) == {name for name in ulvane.__all__ if inspect.isfunction(getattr(ulvane, name))}
    for name, node in stubs.items():
        parameters = inspect.signature(getattr(ulvane, name)).parameters.values()
        actual = [(p.name, None if p.default is inspect.Parameter.empty else p.default) for p in parameters]
        assert stub_signature(node) == actual, name
    classes = stub_nodes("__init__.pyi", ast.ClassDef)
    assert set(classes) == {name for name in ulvane.__all__ if inspect.isclass(getattr(ulvane, name))}
    for name, node in classes.items():
        fields = [item.target.id for item in node.body if isinstance(item, ast.AnnAssign)]
        assert fields == list(getattr(getattr(ulvane, name), "_fields", [])), name


@pytest.mark.parametrize("name", sorted(stub_functions("_core.pyi")))
def test_extension_stub_matches_the_extension(name):
    # pybind11 puts the signature in the first line of the docstring.
    first_line = getattr(_core, name).__doc__.splitlines()[0]
    assert first_line.startswith(f"{name}(")
    names = [a.arg for a in stub_functions("_core.pyi")[name].args.args]
    documented = [part.split(":")[0].strip() for part in first_line[len(name) + 1:].split(")")[0].split(",") if part]
    assert documented == names
