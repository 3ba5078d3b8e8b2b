import QtQuick 2.15
import QtTest 1.15
import "qrc:/MainPages/sequencerun.js" as Run

// What the sequence list says about a sequence, and the run panel's times, bar, texts and how a
// run ends, from the estimate and the interface's states.
TestCase {
    name: "SequenceRun"

    function estimate(change) {
        var e = { "durationMs": 12000, "pickedUpUl": 250, "dispensedUl": 250, "commands": 4, "loops": 0,
                  "endless": false, "refusal": "", "lowerBound": false, "stepEndsMs": [2000, 6150, 10000, 12000] }
        for (var key in change)
            e[key] = change[key]
        return e
    }

    function test_clockAndWords_data() {
        return [
            { tag: "zero", ms: 0, clock: "0:00", words: "under 1 s" },
            { tag: "rounded down / to the second", ms: 7600, clock: "0:07", words: "about 8 s" },
            { tag: "minutes", ms: 754000, clock: "12:34", words: "about 12 min 34 s" },
            { tag: "whole minutes", ms: 120000, clock: "2:00", words: "about 2 min" },
            { tag: "hours", ms: 3723000, clock: "1:02:03", words: "about 1 h 2 min" },
            { tag: "negative is zero", ms: -500, clock: "0:00", words: "under 1 s" }
        ]
    }

    function test_clockAndWords(data) {
        compare(Run.clock(data.ms), data.clock)
        compare(Run.durationWords(data.ms), data.words)
    }

    function test_sequenceLine_data() {
        return [
            { tag: "pick up and dispense", change: {}, line: "About 12 s · 250 μL in · 250 μL out · 4 commands" },
            { tag: "valve only, one step", change: { "commands": 1, "pickedUpUl": 0, "dispensedUl": 0, "durationMs": 150 },
              line: "Under 1 s · 1 command" },
            { tag: "loops and a fraction of a microlitre",
              change: { "loops": 2, "pickedUpUl": 83.3333, "dispensedUl": 0, "durationMs": 200000 },
              line: "About 3 min 20 s · 83.33 μL in · 4 commands · 2 loops" },
            { tag: "endless", change: { "endless": true, "loops": 1, "durationMs": 5000 },
              line: "Repeats until stopped (one pass about 5 s) · 250 μL in · 250 μL out · 4 commands · 1 loop" },
            { tag: "refused", change: { "refusal": "a plunger move beyond the stroke" },
              line: "Would stop with an error: a plunger move beyond the stroke · 4 commands" },
            { tag: "too long to follow", change: { "lowerBound": true, "durationMs": 7200000 },
              line: "More than 2 h · 250 μL in · 250 μL out · 4 commands" },
            { tag: "no estimate", estimate: null, line: "" }
        ]
    }

    function test_sequenceLine(data) {
        var e = data.estimate === null ? null : estimate(data.change)
        compare(Run.sequenceLine(e), data.line)
        // The tool tip says the same in full, whatever the line leaves out.
        var details = Run.sequenceDetails(e)
        if (e === null) {
            compare(details, "")
        } else {
            verify(details.indexOf(Run.plural(e.commands, "command")) === 0, details)
            verify(details.indexOf(Run.volumeText(e.pickedUpUl)) !== -1, details)
            if (e.refusal !== "")
                verify(details.indexOf(e.refusal) !== -1, details)
            if (e.endless)
                verify(details.indexOf("until stopped") !== -1, details)
        }
    }

    // Pauses are taken out of the elapsed time, also one still going on at the end.
    function test_elapsed_data() {
        return [
            { tag: "running", events: [], now: 5000, elapsed: 5000 },
            { tag: "paused from 2 s", events: [[true, 2000]], now: 9000, elapsed: 2000 },
            { tag: "paused and resumed", events: [[true, 2000], [false, 5000]], now: 9000, elapsed: 6000 },
            { tag: "two pauses", events: [[true, 1000], [false, 2000], [true, 3000], [false, 6000]], now: 7000, elapsed: 3000 },
            { tag: "a second pause changes nothing", events: [[true, 2000], [true, 4000], [false, 5000]], now: 6000, elapsed: 3000 },
            { tag: "resume without pause", events: [[false, 2000]], now: 3000, elapsed: 3000 },
            { tag: "ended at 4 s", events: [[true, 1000], [false, 2000]], end: 4000, now: 60000, elapsed: 3000 },
            { tag: "ended while paused", events: [[true, 3000]], end: 8000, now: 60000, elapsed: 3000 },
            { tag: "clock set back", events: [], now: -1000, elapsed: 0 }
        ]
    }

    function test_elapsed(data) {
        var run = Run.startRun(0)
        for (var i = 0; i < data.events.length; ++i)
            run = Run.withPause(run, data.events[i][0], data.events[i][1])
        if (data.end !== undefined)
            run = Run.ended(run, data.end)
        compare(Run.elapsedMs(run, data.now), data.elapsed)
    }

    function test_progress_data() {
        return [
            { tag: "start", elapsed: 0, change: {}, remaining: 12000, fraction: 0, step: "Step 1 of 4",
              text: "Elapsed 0:00 · about 0:12 left" },
            { tag: "middle", elapsed: 6150, change: {}, remaining: 5850, fraction: 6150 / 12000, step: "Step 3 of 4",
              text: "Elapsed 0:06 · about 0:06 left" },
            { tag: "last second", elapsed: 11500, change: {}, remaining: 500, fraction: 11500 / 12000,
              step: "Step 4 of 4", text: "Elapsed 0:11 · about 0:01 left" },
            { tag: "past the estimate", elapsed: 15000, change: {}, remaining: 0, fraction: 0.99, step: "Step 4 of 4",
              text: "Elapsed 0:15 · finishing (estimated 0:12)" },
            { tag: "paused", elapsed: 3000, paused: true, change: {}, remaining: 9000, fraction: 0.25,
              step: "Step 2 of 4", text: "Paused · elapsed 0:03 · about 0:09 left" },
            { tag: "endless", elapsed: 30000, change: { "endless": true, "durationMs": 5000, "stepEndsMs": [5000] },
              remaining: 0, fraction: -1, step: "Step 1 of 1", text: "Elapsed 0:30 · repeats until stopped" },
            { tag: "no estimate", elapsed: 4000, unknown: true, remaining: 0, fraction: -1, step: "",
              text: "Elapsed 0:04" },
            { tag: "nothing to wait for", elapsed: 100, change: { "durationMs": 0, "stepEndsMs": [] }, remaining: 0,
              fraction: 0.99, step: "", text: "Elapsed 0:00 · finishing (estimated 0:00)" }
        ]
    }

    function test_progress(data) {
        var e = data.unknown ? Run.unknownEstimate() : estimate(data.change)
        compare(Run.remainingMs(e, data.elapsed), data.remaining)
        fuzzyCompare(Run.fraction(e, data.elapsed), data.fraction, 1e-9)
        compare(Run.stepText(e, data.elapsed), data.step)
        compare(Run.progressText(e, data.elapsed, data.paused === true), data.text)
    }

    // How a run goes on after each state the interface enters.
    function test_nextPhase_data() {
        return [
            { tag: "sent, still ready", phase: "sent", state: "AVAILABLE", next: "sent" },
            { tag: "sent, busy", phase: "sent", state: "BUSY", next: "busy" },
            { tag: "sent, refused", phase: "sent", state: "ERROR_AVAILABLE", next: "error" },
            { tag: "sent, unplugged", phase: "sent", state: "DISCONNECTED", next: "lost" },
            { tag: "busy, ready again", phase: "busy", state: "AVAILABLE", next: "done" },
            { tag: "busy, connected", phase: "busy", state: "CONNECTED", next: "done" },
            { tag: "busy, stopped", phase: "busy", state: "AVAILABLE", stop: true, next: "stopped" },
            { tag: "busy, error while busy", phase: "busy", state: "ERROR_BUSY", next: "busyError" },
            { tag: "error while busy, still busy", phase: "busyError", state: "BUSY", next: "busyError" },
            { tag: "error while busy, then ready", phase: "busyError", state: "AVAILABLE", next: "error" },
            { tag: "busy, ready with an error", phase: "busy", state: "ERROR_AVAILABLE", next: "error" },
            { tag: "busy, not homed", phase: "busy", state: "ERROR_NOT_HOMED", next: "error" },
            { tag: "busy, unplugged", phase: "busy", state: "DISCONNECTED", stop: true, next: "lost" },
            { tag: "an end stays", phase: "done", state: "BUSY", next: "done" }
        ]
    }

    function test_nextPhase(data) {
        compare(Run.nextPhase(data.phase, data.state, data.stop === true), data.next)
    }

    function test_endTexts_data() {
        return [
            { tag: "done", phase: "done", text: "Done in 0:13 (estimated 0:12)" },
            { tag: "done between two polls", phase: "done", neverBusy: true, text: "Done" },
            { tag: "stopped", phase: "stopped", text: "Stopped after 0:13" },
            { tag: "error", phase: "error", text: "Ended in an error after 0:13; the console says which" },
            { tag: "lost", phase: "lost", text: "The connection was lost after 0:13" },
            { tag: "not started", phase: "notStarted", text: "The pump did not start the sequence; the console says why" },
            { tag: "still running", phase: "busy", text: "" }
        ]
    }

    function test_endTexts(data) {
        compare(Run.endText(data.phase, 13400, estimate({}), data.neverBusy === true), data.text)
        compare(Run.isEnd(data.phase), data.text !== "")
        compare(Run.headline("wash", data.phase, false), Run.isEnd(data.phase) ? "\u201Cwash\u201D" : "Running \u201Cwash\u201D")
    }

    function test_unstarted_data() {
        return [
            { tag: "shorter than the grace", change: { "durationMs": 500 }, phase: "done" },
            { tag: "longer", change: {}, phase: "notStarted" },
            { tag: "endless", change: { "durationMs": 500, "endless": true }, phase: "notStarted" }
        ]
    }

    function test_unstarted(data) {
        compare(Run.unstartedPhase(estimate(data.change)), data.phase)
    }
}
