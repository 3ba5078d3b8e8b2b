.pragma library

.import "stategroups.js" as States

// What the sequence list says about each sequence and what the run panel shows while one runs.
// An estimate is the controller's map (durationMs, pickedUpUl, dispensedUl, commands, loops,
// endless, refusal, lowerBound, stepEndsMs); times are milliseconds.

// Clock time, rounded down: "0:07", "12:30", "1:02:03".
function clock(ms) {
    var seconds = Math.max(0, Math.floor(ms / 1000))
    var h = Math.floor(seconds / 3600), m = Math.floor(seconds / 60) % 60, s = seconds % 60
    var ss = (s < 10 ? "0" : "") + s
    if (h > 0)
        return h + ":" + (m < 10 ? "0" : "") + m + ":" + ss
    return m + ":" + ss
}

// A duration in words, as precise as a person needs it.
function durationWords(ms) {
    if (ms < 1000)
        return "under 1 s"
    var seconds = Math.round(ms / 1000)
    if (seconds < 60)
        return "about " + seconds + " s"
    if (seconds < 3600) {
        var m = Math.floor(seconds / 60), s = seconds % 60
        return "about " + m + " min" + (s > 0 ? " " + s + " s" : "")
    }
    var minutes = Math.round(seconds / 60)
    var h = Math.floor(minutes / 60), rest = minutes % 60
    return "about " + h + " h" + (rest > 0 ? " " + rest + " min" : "")
}

function volumeText(ul) {
    return Number(ul.toFixed(2)) + " μL"
}

function plural(count, word) {
    return count + " " + word + (count === 1 ? "" : "s")
}

// The parts of a sequence's summary after its duration, most telling first: a narrow list cuts
// the line's end.
function summaryParts(estimate) {
    var parts = []
    if (estimate.pickedUpUl > 0)
        parts.push(volumeText(estimate.pickedUpUl) + " in")
    if (estimate.dispensedUl > 0)
        parts.push(volumeText(estimate.dispensedUl) + " out")
    parts.push(plural(estimate.commands, "command"))
    if (estimate.loops > 0)
        parts.push(plural(estimate.loops, "loop"))
    return parts
}

function durationPart(estimate) {
    if (estimate.endless)
        return "repeats until stopped (one pass " + durationWords(estimate.durationMs) + ")"
    var words = durationWords(estimate.durationMs)
    return estimate.lowerBound ? "more than " + words.replace("about ", "") : words
}

function capitalised(text) {
    return text.charAt(0).toUpperCase() + text.slice(1)
}

// The list's second line under a sequence's name, the time first; empty without an estimate.
function sequenceLine(estimate) {
    if (!estimate)
        return ""
    if (estimate.refusal !== "")
        return "Would stop with an error: " + estimate.refusal + " · " + plural(estimate.commands, "command")
    return [capitalised(durationPart(estimate))].concat(summaryParts(estimate)).join(" · ")
}

// The same in full sentences, for the row's tool tip.
function sequenceDetails(estimate) {
    if (!estimate)
        return ""
    var lines = [plural(estimate.commands, "command") + (estimate.loops > 0 ? ", " + plural(estimate.loops, "loop") : "")]
    var pass = estimate.endless ? " in each pass" : ""
    lines.push("Picks up " + volumeText(estimate.pickedUpUl) + " and dispenses " + volumeText(estimate.dispensedUl) + pass)
    if (estimate.refusal !== "") {
        lines.push("The pump would stop with an error after " + durationWords(estimate.durationMs).replace("about ", "")
                   + ": " + estimate.refusal)
    } else if (estimate.endless) {
        lines.push("Repeats until stopped; one pass takes " + durationWords(estimate.durationMs))
    } else {
        lines.push("Takes " + durationPart(estimate))
    }
    lines.push("Estimated from the pump's speed, plunger and valve as last read")
    return lines.join("\n")
}

// Stands for the estimate of a run started without one: only the elapsed time is shown.
function unknownEstimate() {
    return { "durationMs": 0, "pickedUpUl": 0, "dispensedUl": 0, "commands": 0, "loops": 0, "endless": false,
             "refusal": "", "lowerBound": false, "stepEndsMs": [], "unknown": true }
}

// --- a run ---
// A run is { startedAt, pausedMs, pausedAt (-1: not paused), endedAt (-1: still running) },
// times from Date.now().

function startRun(now) {
    return { "startedAt": now, "pausedMs": 0, "pausedAt": -1, "endedAt": -1 }
}

// The run after a pause or a resume at `now`; a pause while paused changes nothing.
function withPause(run, paused, now) {
    var next = { "startedAt": run.startedAt, "pausedMs": run.pausedMs, "pausedAt": run.pausedAt, "endedAt": run.endedAt }
    if (run.endedAt >= 0)
        return next
    if (paused && run.pausedAt < 0)
        next.pausedAt = now
    else if (!paused && run.pausedAt >= 0) {
        next.pausedMs += now - run.pausedAt
        next.pausedAt = -1
    }
    return next
}

function ended(run, now) {
    var next = withPause(run, false, now)
    next.endedAt = now
    return next
}

// Time the device has worked on it: from the send, without pauses, up to its end.
function elapsedMs(run, now) {
    var until = run.endedAt >= 0 ? run.endedAt : now
    var paused = run.pausedMs + (run.pausedAt >= 0 ? until - run.pausedAt : 0)
    return Math.max(0, until - run.startedAt - paused)
}

function remainingMs(estimate, elapsed) {
    return Math.max(0, estimate.durationMs - elapsed)
}

// The bar's fraction, never full before the end; -1 when it cannot be told (endless).
function fraction(estimate, elapsed) {
    if (estimate.endless || estimate.unknown)
        return -1
    if (estimate.durationMs <= 0)
        return 0.99
    return Math.min(0.99, elapsed / estimate.durationMs)
}

// "Step 2 of 4": the first step not yet over by its estimated end.
function stepText(estimate, elapsed) {
    var ends = estimate.stepEndsMs || []
    if (ends.length === 0)
        return ""
    var step = 0
    while (step < ends.length - 1 && ends[step] <= elapsed)
        ++step
    return "Step " + (step + 1) + " of " + ends.length
}

function progressText(estimate, elapsed, paused) {
    var text = (paused ? "Paused · elapsed " : "Elapsed ") + clock(elapsed)
    if (estimate.unknown)
        return text
    if (estimate.endless)
        return text + " · repeats until stopped"
    if (elapsed >= estimate.durationMs)
        return text + " · finishing (estimated " + clock(estimate.durationMs) + ")"
    // Rounded up, so the last second shows as 0:01 rather than 0:00.
    return text + " · about " + clock(remainingMs(estimate, elapsed) + 999) + " left"
}

// --- how a run goes on and ends ---

// Without a busy report within this time after the send, the device did not run it (or ran it
// between two status polls).
var startGraceMs = 2000

function isErrorState(state) {
    return state.indexOf("ERROR") === 0
}

// The run's phase after the interface's state became `state`. Phases: "sent" (not yet seen
// busy), "busy", "busyError" (an error while busy), and the ends "done", "stopped", "error",
// "lost". A stop that was asked for wins over the state the device reports after it.
function nextPhase(phase, state, stopRequested) {
    if (["done", "stopped", "error", "lost"].indexOf(phase) !== -1)
        return phase
    if (States.isDisconnectedLike(state))
        return "lost"
    if (States.isBusyLike(state))
        return state === "ERROR_BUSY" || phase === "busyError" ? "busyError" : "busy"
    if (phase === "sent")
        return isErrorState(state) ? "error" : "sent"
    if (stopRequested)
        return "stopped"
    return phase === "busyError" || isErrorState(state) ? "error" : "done"
}

// The phase when the grace time has passed with no busy report.
function unstartedPhase(estimate) {
    return estimate.durationMs < startGraceMs && !estimate.endless ? "done" : "notStarted"
}

function isEnd(phase) {
    return ["done", "stopped", "error", "lost", "notStarted"].indexOf(phase) !== -1
}

// The panel's first line.
function headline(name, phase, paused) {
    var quoted = "\u201C" + name + "\u201D"
    if (isEnd(phase))
        return quoted
    return (paused ? "Paused: " : "Running ") + quoted
}

// What the panel says once the run is over. neverBusy: the device was not seen busy.
function endText(phase, elapsed, estimate, neverBusy) {
    if (phase === "done")
        return neverBusy ? "Done" : "Done in " + clock(elapsed) + " (estimated " + clock(estimate.durationMs) + ")"
    if (phase === "stopped")
        return "Stopped after " + clock(elapsed)
    if (phase === "error")
        return "Ended in an error after " + clock(elapsed) + "; the console says which"
    if (phase === "lost")
        return "The connection was lost after " + clock(elapsed)
    if (phase === "notStarted")
        return "The pump did not start the sequence; the console says why"
    return ""
}
