"""The README's Python examples run as written, from the top of the source tree."""
import doctest
import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")
def test_readme_examples(tmp_path, monkeypatch):
    readme = (ROOT / "README.md").read_text()
    # The ```python blocks, in order, as one session; each block ends its last expected output.
    blocks = re.findall(r"^```python\n(.*?)^```$", readme, re.MULTILINE | re.DOTALL)
    assert len(blocks) >= 3
    test = doctest.DocTestParser().get_doctest("\n".join(blocks), {}, "README.md", str(ROOT / "README.md"), 0)
    # A scratch folder that looks like the top of the source tree to the examples.
    (tmp_path / "samples").symlink_to(ROOT / "samples")
    monkeypatch.chdir(tmp_path)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test)
    assert runner.failures == 0
    assert runner.tries > 10
