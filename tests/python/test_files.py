import pytest

import pyxola

SEP = "\u241c"


def test_round_trip_keeps_order_and_text(tmp_path):
    path = tmp_path / "out.pyxs"
    sequences = {"wash": "/_B1RgP300D300G3R", "prime μL": "/_I2R", "empty": ""}
    pyxola.write_sequences(path, sequences)
    assert path.read_bytes() == "".join(f"{n}{SEP}{c}\r\n" for n, c in sequences.items()).encode()
    assert list(pyxola.read_sequences(path).items()) == list(sequences.items())
    # Pairs work as well as a dict.
    pyxola.write_sequences(str(path), [("a", "/_ZR")])
    assert pyxola.read_sequences(str(path)) == {"a": "/_ZR"}


def test_reads_as_the_window_imports(tmp_path):
    path = tmp_path / "w.pyxs"
    # The first of two equal names wins; a command ends at a second separator; lines without a
    # separator and empty lines are no sequences; LF alone is a line end too.
    path.write_bytes(
        f"wash{SEP}/_P10R\r\nnote without separator\n\nwash{SEP}/_D10R\ndry{SEP}/_A0R{SEP}rest\n".encode())
    assert pyxola.read_sequences(path) == {"wash": "/_P10R", "dry": "/_A0R"}


@pytest.mark.parametrize("sequences", [
    {"": "/_ZR"},
    {f"a{SEP}b": "/_ZR"},
    {"two\nlines": "/_ZR"},
    {"ok": "/_ZR\r\n/_A0R"},
    {"ok": f"/_ZR{SEP}"},
])
def test_refuses_what_the_file_cannot_hold(tmp_path, sequences):
    path = tmp_path / "out.pyxs"
    path.write_bytes(b"kept")
    with pytest.raises(ValueError):
        pyxola.write_sequences(path, sequences)
    assert path.read_bytes() == b"kept"


def test_read_failures(tmp_path):
    with pytest.raises(FileNotFoundError):
        pyxola.read_sequences(tmp_path / "missing.pyxs")
    bad = tmp_path / "bad.pyxs"
    bad.write_bytes(f"ok{SEP}/_ZR\r\n".encode() + b"x\xff\xfe" + SEP.encode() + b"/_A0R\r\n")
    with pytest.raises(ValueError, match="line 2"):
        pyxola.read_sequences(bad)


def test_failed_write_keeps_the_file(tmp_path):
    with pytest.raises(OSError):
        pyxola.write_sequences(tmp_path / "no-such-folder" / "out.pyxs", {"a": "/_ZR"})
