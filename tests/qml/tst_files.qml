import QtQuick 2.15
import QtTest 1.15
import "qrc:/MainPages/files.js" as Files

// What the file dialogs' URLs turn into: the folder to open next time, the name to write.
TestCase {
    name: "Files"

    function test_withExtension_data() {
        return [
            { tag: "no extension", url: "file:///home/ana/transfer", out: "file:///home/ana/transfer.pyxs" },
            { tag: "own extension", url: "file:///home/ana/transfer.pyxs", out: "file:///home/ana/transfer.pyxs" },
            { tag: "other extension kept", url: "file:///home/ana/run.pyxm", out: "file:///home/ana/run.pyxm" },
            { tag: "dot in a folder only", url: "file:///home/ana.b/transfer", out: "file:///home/ana.b/transfer.pyxs" },
            { tag: "hidden name", url: "file:///home/ana/.wash", out: "file:///home/ana/.wash.pyxs" },
            { tag: "Windows drive", url: "file:///C:/Users/ana/wash", out: "file:///C:/Users/ana/wash.pyxs" }
        ]
    }

    function test_withExtension(data) {
        compare(Files.withExtension(data.url, ".pyxs"), data.out)
    }

    function test_folderOf_data() {
        return [
            { tag: "file", url: "file:///home/ana/runs/wash.pyxs", out: "file:///home/ana/runs" },
            { tag: "Windows", url: "file:///C:/Users/ana/wash.pyxs", out: "file:///C:/Users/ana" },
            { tag: "no name", url: "file:///home/ana/", out: "" },
            { tag: "nothing", url: "", out: "" }
        ]
    }

    function test_folderOf(data) {
        compare(Files.folderOf(data.url), data.out)
    }

    function test_startFolder() {
        compare(Files.startFolder("", "file:///home/ana/Documents"), "file:///home/ana/Documents")
        compare(Files.startFolder("file:///data", "file:///home/ana/Documents"), "file:///data")
    }
}
