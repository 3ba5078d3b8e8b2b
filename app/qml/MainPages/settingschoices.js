.pragma library
.import "stategroups.js" as States

// The lists of the home and settings pages (one table each) and the rules that pick entries in
// them or enable the settings page's parts.

var syringes = [
    { "text": "25 \u03BCL", "value": 25, "defaultForcesIndex": 3 },
    { "text": "50 \u03BCL", "value": 50, "defaultForcesIndex": 3 },
    { "text": "100 \u03BCL", "value": 100, "defaultForcesIndex": 3 },
    { "text": "250 \u03BCL", "value": 250, "defaultForcesIndex": 2 },
    { "text": "500 \u03BCL", "value": 500, "defaultForcesIndex": 1 },
    { "text": "1000 \u03BCL", "value": 1000, "defaultForcesIndex": 1 },
    { "text": "2500 \u03BCL", "value": 2500, "defaultForcesIndex": 1 },
    { "text": "5000 \u03BCL", "value": 5000, "defaultForcesIndex": 1 }
]
var defaultSyringeIndex = 4

// The force code is the entry's index.
var forces = [
    { "text": "High", "value": 0 },
    { "text": "Normal", "value": 1 },
    { "text": "Medium", "value": 2 },
    { "text": "Low", "value": 3 }
]
var defaultForceIndex = 2

// The first two texts end with a space, as the device documentation writes them.
var valveTypes = [
    { "text": "4 ports 1 stage (KA1-4) ", "type": "KA1-4", "count": 4, "hasTwoStages": false,
      "positionOffset": 0, "angleOffset": 0, "inverted": false },
    { "text": "6 ports 1 stage (KB1-6) ", "type": "KB1-6", "count": 6, "hasTwoStages": false,
      "positionOffset": 0, "angleOffset": 0, "inverted": false },
    { "text": "6 ports 2 stages (KB2-6)", "type": "KB2-6", "count": 6, "hasTwoStages": true,
      "positionOffset": 0, "angleOffset": 0, "inverted": false },
    { "text": "8 ports 1 stage (KB1-8)", "type": "KB1-8", "count": 8, "hasTwoStages": false,
      "positionOffset": 0, "angleOffset": 0, "inverted": false },
    { "text": "10 ports 1 stage (KB1-10)", "type": "KB1-10", "count": 10, "hasTwoStages": false,
      "positionOffset": 0, "angleOffset": 12, "inverted": false },
    { "text": "12 ports 1 stage (KB1-12)", "type": "KB1-12", "count": 12, "hasTwoStages": false,
      "positionOffset": 1, "angleOffset": 0, "inverted": false }
]

function syringeIndex(volume) {
    for (var i = 0; i < syringes.length; ++i) {
        if (syringes[i].value === Number(volume))
            return i
    }
    return 0
}

function forceIndexOfText(text) {
    for (var i = 0; i < forces.length; ++i) {
        if (forces[i].text === text)
            return i
    }
    return 0
}

// The entry to show for a port count the device reports. The count alone cannot tell the two
// 6-port valves apart, so a 6 keeps whichever of them is chosen.
function valveTypeIndexForCount(currentIndex, portCount) {
    var current = valveTypes[currentIndex]
    var count = Number(portCount)
    if (current && current.count === count)
        return currentIndex
    var byCount = { 4: 0, 6: 1, 8: 3, 10: 4, 12: 5 }
    return byCount.hasOwnProperty(count) ? byCount[count] : currentIndex
}

// A plain record, so the valve view never holds on to the list itself.
function valveParams(index) {
    var entry = valveTypes[index] || valveTypes[0]
    return {
        "count": entry.count,
        "hasTwoStages": entry.hasTwoStages,
        "positionOffset": entry.positionOffset,
        "angleOffset": entry.angleOffset
    }
}

// Syringe, force and valve type can only be changed on a device that is connected and idle.
function deviceSettingsEnabled(state) {
    return !States.isBusyLike(state) && !States.isDisconnectedLike(state)
}

function updateFirmwareEnabled(state, blocked) {
    if (States.isBusyLike(state) || state === "DISCONNECTED")
        return false
    if (state === "CONNECTED_OF" || state === "CONNECTED_OEM")
        return !blocked
    return true
}

// What a device field shows: nothing is known without a device, and broken firmware reports
// nothing trustworthy; otherwise the value last reported.
function deviceFieldText(state, value) {
    if (state === "DISCONNECTED")
        return "-"
    if (state === "CONNECTED_BF")
        return "?"
    return value
}

function widest(widths) {
    return widths.reduce(function (a, b) { return Math.max(a, b) }, 0)
}

function valveHelpText(pictureKA1_4, pictureKB1_6, pictureKB2_6) {
    function item(reference, text, lines, picture, width) {
        return "<li><b>" + reference + "</b>" + text + "<br>" + lines.join("<br>")
                + "<br><img src=\"" + picture + "\" width=\"" + width + "\" height=\"150\"></li>"
    }
    return "<ul>"
            + item("Ref KA1-4", ": 4 ports and 1 stage",
                   ["Carryover volume: 0.8 \u03BCL", "Internal volume: 2.8 \u03BCL"], pictureKA1_4, 618)
            + item("Ref KB1-x", ": 6/8/10/12 ports and 1 stage",
                   ["Carryover volume &lt; 2.8 \u03BCl", "Internal volume &lt; 4.5 \u03BCL"],
                   pictureKB1_6, 383)
            + item("Ref KB2-6", ": 6 ports and 2 stages",
                   ["Carryover volume: 1.5 \u03BCL", "Internal volume: 5.2 \u03BCL "], pictureKB2_6, 383)
            + "</ul>"
}
