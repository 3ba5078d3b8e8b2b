.pragma library
.import "stategroups.js" as States

// Pure functions of the sequence recording page. Flags are one number per command row, 1 when
// the row is checked, else 0.

// [first checked index, last checked index]; [-1, -1] when none is checked.
function checkedBoundaries(flags) {
    var first = -1
    var last = -1
    for (var i = 0; i < flags.length; ++i) {
        if (flags[i]) {
            if (first === -1)
                first = i
            last = i
        }
    }
    return [first, last]
}

// Exactly one contiguous block of checked rows (at least one row).
function isLoopable(flags) {
    var bounds = checkedBoundaries(flags)
    if (bounds[0] === -1)
        return false
    for (var i = bounds[0]; i <= bounds[1]; ++i) {
        if (!flags[i])
            return false
    }
    return true
}

// The indices "Clear" removes, in order, as the recorder must see them: every removal moves the
// rows below it up by one.
function removalIndices(flags) {
    var indices = []
    for (var i = 0; i < flags.length; ++i) {
        if (flags[i])
            indices.push(i - indices.length)
    }
    return indices
}

// [start, count] of each run of checked rows, last run first, so removing them in this order
// leaves the starts of the remaining runs valid.
function checkedRuns(flags) {
    var runs = []
    var i = 0
    while (i < flags.length) {
        if (!flags[i]) {
            ++i
            continue
        }
        var start = i
        while (i < flags.length && flags[i])
            ++i
        runs.unshift([start, i - start])
    }
    return runs
}

// A whole decimal number from low to high, as typed (no sign, no separators).
function wholeNumberIn(text, low, high) {
    if (!/^[0-9]+$/.test(text))
        return false
    var value = Number(text)
    return value >= low && value <= high
}

var minLoops = 2
var maxLoops = 60000
// The device's delay operand is a signed 32-bit number.
var maxDelay = 2147483647

function loopCountAcceptable(text) {
    return wholeNumberIn(text, minLoops, maxLoops)
}

function delayAcceptable(text) {
    return wholeNumberIn(text, 1, maxDelay)
}

// Sequences must not be run in these states.
function runBlocked(state) {
    return States.isDisconnectedLike(state)
}

var separator = "\u241C"

// A sequence file line holds exactly one sequence and the separator ends its name, so a name
// keeps neither line breaks nor the separator.
function cleanName(name) {
    return name.replace(/[\r\n\u000B\u000C\u0085\u2028\u2029\u241C]/g, " ")
}

// The file line of a sequence {text: name, command: command}.
function fileLine(sequence) {
    return sequence.text + separator + sequence.command
}

// File lines of the sequences, in order.
function fileLines(sequences) {
    return sequences.map(fileLine)
}

// Lines known to be in a sequence file, exported or imported, as the keys of an object.
function withFiled(filed, lines) {
    // Without a prototype, so no line can stand for an inherited member.
    var next = Object.create(null)
    for (var key in filed)
        next[key] = true
    for (var i = 0; i < lines.length; ++i)
        next[lines[i]] = true
    return next
}

// How many of the lines are in no sequence file: the work that closing would leave unexported.
function unfiledCount(lines, filed) {
    var count = 0
    for (var i = 0; i < lines.length; ++i) {
        if (filed[lines[i]] !== true)
            ++count
    }
    return count
}

function restoreLabel(count) {
    return "Restore previous sequences (" + count + ")"
}
