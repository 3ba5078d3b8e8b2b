import QtQuick 2.15
import QtTest 1.15
import "qrc:/MainPages/macropage.js" as Logic

// The sequence page's pure functions, as tables.
TestCase {
    name: "MacroPageLogic"

    // "Clear" as a user sees it: from the top, remove each checked row, tell its index, re-read
    // the flags and look at the same index again.
    function clearOneByOne(flags) {
        var rows = flags.map(function (f, i) { return { checked: f, index: i } })
        var told = []
        var i = 0
        while (i < rows.length) {
            if (rows[i].checked) {
                told.push(i)
                rows.splice(i, 1)
            } else {
                ++i
            }
        }
        return { told: told, left: rows.map(function (r) { return r.index }) }
    }

    function test_selection_data() {
        return [
            { tag: "none", flags: [0, 0, 0], bounds: [-1, -1], loopable: false },
            { tag: "empty list", flags: [], bounds: [-1, -1], loopable: false },
            { tag: "rows 0, 1 and 3", flags: [1, 1, 0, 1, 0], bounds: [0, 3], loopable: false },
            { tag: "rows 1 to 3", flags: [0, 1, 1, 1, 0], bounds: [1, 3], loopable: true },
            { tag: "single last row", flags: [0, 0, 1], bounds: [2, 2], loopable: true },
            { tag: "all", flags: [1, 1, 1, 1], bounds: [0, 3], loopable: true },
            { tag: "two blocks", flags: [1, 0, 0, 1, 1], bounds: [0, 4], loopable: false },
            { tag: "alternating", flags: [1, 0, 1, 0, 1, 0, 1], bounds: [0, 6], loopable: false }
        ]
    }

    function test_selection(data) {
        compare(Logic.checkedBoundaries(data.flags), data.bounds)
        compare(Logic.isLoopable(data.flags), data.loopable)
        // Removing the runs leaves what the one-by-one walk leaves, and tells the same indices.
        var expected = clearOneByOne(data.flags)
        compare(Logic.removalIndices(data.flags), expected.told)
        var rows = data.flags.map(function (f, i) { return i })
        Logic.checkedRuns(data.flags).forEach(function (run) { rows.splice(run[0], run[1]) })
        compare(rows, expected.left)
    }

    function test_numbers_data() {
        return [
            { tag: "loop 1", text: "1", loop: false, delay: true },
            { tag: "loop 2", text: "2", loop: true, delay: true },
            { tag: "loop 60000", text: "60000", loop: true, delay: true },
            { tag: "loop 60001", text: "60001", loop: false, delay: true },
            { tag: "zero", text: "0", loop: false, delay: false },
            { tag: "leading zero", text: "0500", loop: true, delay: true },
            { tag: "largest delay", text: "2147483647", loop: false, delay: true },
            { tag: "past the largest delay", text: "2147483648", loop: false, delay: false },
            { tag: "sign", text: "+5", loop: false, delay: false },
            { tag: "exponent", text: "1e3", loop: false, delay: false },
            { tag: "separator", text: "1,000", loop: false, delay: false },
            { tag: "decimal", text: "2.5", loop: false, delay: false },
            { tag: "spaces", text: " 5", loop: false, delay: false },
            { tag: "empty", text: "", loop: false, delay: false }
        ]
    }

    function test_numbers(data) {
        compare(Logic.loopCountAcceptable(data.text), data.loop)
        compare(Logic.delayAcceptable(data.text), data.delay)
    }

    function test_runBlocked_data() {
        return ["DISCONNECTED", "CONNECTED_BF", "CONNECTED_OF", "CONNECTED_OEM", "CONNECTED", "AVAILABLE",
                "BUSY", "ERROR_AVAILABLE", "ERROR_BUSY", "ERROR_NOT_HOMED", "VALVE_NOT_INITIALIZED"]
            .map(function (s, i) { return { tag: s, state: s, blocked: i < 4 } })
    }

    function test_runBlocked(data) {
        compare(Logic.runBlocked(data.state), data.blocked)
    }

    function test_cleanName_data() {
        return [
            { tag: "plain", name: "Rinse 2", clean: "Rinse 2" },
            { tag: "non-ASCII", name: "Spülen µL", clean: "Spülen µL" },
            { tag: "separator", name: "a\u241Cb", clean: "a b" },
            { tag: "LF", name: "a\nb", clean: "a b" },
            { tag: "CR LF", name: "a\r\nb", clean: "a  b" },
            { tag: "Unicode line and paragraph separators", name: "a\u2028b\u2029c", clean: "a b c" }
        ]
    }

    function test_cleanName(data) {
        compare(Logic.cleanName(data.name), data.clean)
    }

    function test_fileLines() {
        compare(Logic.fileLines([]), [])
        compare(Logic.fileLines([{ text: "wash", command: "/_gB2G3R" }, { text: "Spülen", command: "/_ZR" }]),
                ["wash\u241C/_gB2G3R", "Spülen\u241C/_ZR"])
    }

    function test_unfiled_data() {
        var a = "a\u241C/_ZR", b = "b\u241C/_YR"
        return [
            { tag: "nothing listed", filed: [], lines: [], unfiled: 0 },
            { tag: "nothing filed", filed: [], lines: [a, b], unfiled: 2 },
            { tag: "one filed", filed: [a], lines: [a, b], unfiled: 1 },
            { tag: "all filed", filed: [b, a], lines: [a, b], unfiled: 0 },
            { tag: "filed, then deleted", filed: [a, b], lines: [b], unfiled: 0 },
            { tag: "a twin of a filed line", filed: [a], lines: [a, a], unfiled: 0 },
            { tag: "names like object members", filed: [], lines: ["constructor", "__proto__"], unfiled: 2 }
        ]
    }

    function test_unfiled(data) {
        var filed = Logic.withFiled({}, data.filed)
        compare(Logic.unfiledCount(data.lines, filed), data.unfiled)
        // Adding to the set leaves the earlier one as it was.
        var more = Logic.withFiled(filed, data.lines)
        compare(Logic.unfiledCount(data.lines, more), 0)
        compare(Logic.unfiledCount(data.lines, filed), data.unfiled)
    }

    function test_restoreLabel() {
        compare(Logic.restoreLabel(3), "Restore previous sequences (3)")
    }
}
