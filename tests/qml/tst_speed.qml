import QtQuick 2.15
import QtTest 1.15
import "qrc:/MainPages/speed.js" as Speed

// The home page's speed and volume arithmetic as the program's resources carry it.
TestCase {
    name: "Speed"

    function test_limits_data() {
        return [
            { tag: "R=1", R: 1, vMax: 1600, uMax: 32000, start: 1, end: 214750, def: 20133 },
            { tag: "R=3", R: 3, vMax: 1600, uMax: 32000, start: 3, end: 644250, def: 60398 },
            { tag: "R=4.49 truncates", R: 4.49, vMax: 1600, uMax: 32000, start: 4, end: 964227, def: 90396 },
            { tag: "R=4.5 switches to V400", R: 4.5, vMax: 400, uMax: 8000, start: 4, end: 241592, def: 90597 },
            { tag: "R=5", R: 5, vMax: 400, uMax: 8000, start: 5, end: 268435, def: 100663 }
        ]
    }

    function test_limits(data) {
        compare(Speed.vMax(data.R), data.vMax)
        compare(Speed.uUnitMax(data.R), data.uMax)
        compare(Speed.sliderStart(data.R), data.start)
        compare(Speed.sliderEnd(data.R), data.end)
        compare(Speed.sliderDefault(data.R), data.def)
    }

    // u -> V, U and flow texts as the fields show them.
    function test_displays_data() {
        return [
            { tag: "V150 at R=1, 500 uL", u: 20133, R: 1, S: 500, V: "150", U: "3000", flow: "1500" },
            { tag: "V0.5 shows 0", u: 67, R: 1, S: 500, V: "0", U: "10", flow: "5" },
            { tag: "below V0.5", u: 66, R: 1, S: 500, V: "N/A", U: "9", flow: "4.917" },
            { tag: "below U1", u: 3, R: 1, S: 500, V: "N/A", U: "N/A", flow: "0.224" },
            { tag: "between whole U, 25 uL", u: 10, R: 1, S: 25, V: "N/A", U: "1", flow: "0.0373" },
            { tag: "between whole U, 50 uL", u: 10, R: 1, S: 50, V: "N/A", U: "1", flow: "0.0745" },
            { tag: "between whole U, 1000 uL", u: 10, R: 1, S: 1000, V: "N/A", U: "1", flow: "1.49" },
            { tag: "whole U, 25 uL", u: 7, R: 1, S: 25, V: "N/A", U: "1", flow: "0.025" },
            { tag: "slider end R=1", u: 214750, R: 1, S: 500, V: "1600", U: "32000", flow: "16000.122" },
            { tag: "R=5 V400", u: 268435, R: 5, S: 500, V: "400", U: "8000", flow: "4000" }
        ]
    }

    function test_displays(data) {
        compare(Speed.vText(data.u, data.R), data.V)
        compare(Speed.uText(data.u, data.R), data.U)
        compare(Speed.flowText(data.u, data.S, data.R), data.flow)
    }

    // Typed values and what the page applies or refuses.
    function test_typedSpeed_data() {
        return [
            { tag: "V 0 sends V0.5", field: "V", text: "0", S: 500, R: 1, u: 67 },
            { tag: "V 150", field: "V", text: "150", S: 500, R: 1, u: 20133 },
            { tag: "V max at R=3", field: "V", text: "1600", S: 500, R: 3, u: 644245 },
            { tag: "V capped at the driver's top", field: "V", text: "400", S: 500, R: 20, u: 1048575 },
            { tag: "V beyond max", field: "V", text: "1601", S: 500, R: 1, error: "Speed is out of bounds (0-1600)" },
            { tag: "V empty", field: "V", text: "", S: 500, R: 5, error: "Speed is out of bounds (0-400)" },
            { tag: "U 3000", field: "U", text: "3000", S: 500, R: 1, u: 20133 },
            { tag: "U 0", field: "U", text: "0", S: 500, R: 1, error: "Speed is out of bounds (1-32000)" },
            { tag: "U max at R=5", field: "U", text: "8000", S: 500, R: 5, u: 268435 },
            { tag: "U capped at the driver's top", field: "U", text: "8000", S: 500, R: 20, u: 1048575 },
            { tag: "u in range", field: "u", text: "5", S: 500, R: 5, u: 5 },
            { tag: "u below start", field: "u", text: "4", S: 500, R: 5, error: "Speed is out of bounds (5-268435)" },
            { tag: "u above end", field: "u", text: "214751", S: 500, R: 1, error: "Speed is out of bounds (1-214750)" },
            { tag: "flow", field: "flow", text: "1500", S: 500, R: 1, u: 20133 },
            { tag: "flow 3 decimals", field: "flow", text: "0.075", S: 500, R: 1, u: 1 },
            { tag: "flow too many decimals", field: "flow", text: "1.0001", S: 500, R: 1, error: "Speed is out of bounds." },
            { tag: "flow below minimum", field: "flow", text: "0.01", S: 100, R: 1, error: "Speed is out of bounds." },
            { tag: "flow above maximum", field: "flow", text: "16000.2", S: 500, R: 1, error: "Speed is out of bounds." }
        ]
    }

    function test_typedSpeed(data) {
        var result = Speed.typedSpeed(data.field, data.text, data.S, data.R)
        if (data.error !== undefined) {
            compare(result.error, data.error)
            compare(result.u, undefined)
        } else {
            compare(result.error, undefined)
            compare(result.u, data.u)
        }
    }

    function test_flowBounds_data() {
        return [
            { tag: "500 uL", S: 500, R: 1, min: 0.075, max: 16000.122 },
            { tag: "25 uL", S: 25, R: 1, min: 0.004, max: 800.006 },
            { tag: "R=5 keeps the minimum", S: 500, R: 5, min: 0.075, max: 3999.993 }
        ]
    }

    function test_flowBounds(data) {
        compare(Speed.flowMin(data.S), data.min)
        compare(Speed.flowMax(data.S, data.R), data.max)
    }

    function test_decimals_data() {
        return [
            { tag: "25", S: 25, flow: 4, standard: 3, high: 3 },
            { tag: "50", S: 50, flow: 4, standard: 3, high: 3 },
            { tag: "250", S: 250, flow: 3, standard: 3, high: 3 },
            { tag: "500", S: 500, flow: 3, standard: 2, high: 3 },
            { tag: "1000", S: 1000, flow: 2, standard: 2, high: 3 },
            { tag: "2500", S: 2500, flow: 2, standard: 2, high: 2 },
            { tag: "5000", S: 5000, flow: 2, standard: 1, high: 2 }
        ]
    }

    function test_decimals(data) {
        compare(Speed.flowRateDecimals(data.S), data.flow)
        compare(Speed.volumeDecimals(data.S, 0), data.standard)
        compare(Speed.volumeDecimals(data.S, 1), data.high)
    }

    function test_moveRefusal_data() {
        return [
            { tag: "pickup at the top takes the whole syringe", pickup: true, text: "500", value: 0, end: 3000, refusal: "" },
            { tag: "pickup at the end", pickup: true, text: "1", value: 3000, end: 3000,
              refusal: "Unable to pickup from this position" },
            { tag: "pickup of more than is left", pickup: true, text: "300", value: 1500, end: 3000,
              refusal: "Can only pickup 250.00[μL]." },
            { tag: "dispense at the top", pickup: false, text: "1", value: 0, end: 3000,
              refusal: "Unable to dipense from this position" },
            { tag: "dispense of more than contained", pickup: false, text: "200", value: 1000, end: 3000,
              refusal: "Can only dipense 166.67[μL]." },
            { tag: "dispense rounds the contents down", pickup: false, text: "0.167", value: 1, end: 3000,
              decimals: 3, refusal: "Can only dipense 0.166[μL]." },
            { tag: "not numeric", pickup: true, text: ".", value: 0, end: 3000, refusal: "Unable to parse volume" },
            { tag: "empty", pickup: false, text: "", value: 0, end: 3000, refusal: "Unable to parse volume" },
            { tag: "beyond the syringe", pickup: true, text: "500.5", value: 0, end: 3000,
              refusal: "Volume exceeds syringe capacity." }
        ]
    }

    function test_moveRefusal(data) {
        compare(Speed.moveRefusal(data.pickup, data.text, 500, data.value, data.end, data.decimals || 2), data.refusal)
    }

    function test_roundedVolume_data() {
        return [
            { tag: "reachable", text: "100", S: 500, resolution: 0, decimals: 2, rounded: "" },
            { tag: "between steps", text: "0.1", S: 500, resolution: 0, decimals: 2, rounded: "0.17" },
            { tag: "high resolution reaches it", text: "0.5", S: 500, resolution: 1, decimals: 3, rounded: "" },
            { tag: "high resolution rounds", text: "0.01", S: 500, resolution: 1, decimals: 3, rounded: "0.000" }
        ]
    }

    function test_roundedVolume(data) {
        compare(Speed.roundedVolume(data.text, data.S, data.resolution, data.decimals), data.rounded)
    }

    function test_positionVolumes() {
        compare(Speed.volumeTook(1000, 3000, 500), 166.66)
        compare(Speed.volumeLeft(1000, 3000, 500), 333.33)
        compare(Speed.volumeTook(0, 24000, 25), 0)
        compare(Speed.volumeLeft(0, 24000, 25), 25)
    }

    // counts after the increment of row index; the row moves above strictly lower counts only.
    function test_historyPlace_data() {
        return [
            { tag: "equal count stays below", counts: [3, 3], index: 1, place: 1 },
            { tag: "higher count moves up", counts: [3, 4], index: 1, place: 0 },
            { tag: "passes several", counts: [5, 2, 2, 3], index: 3, place: 1 },
            { tag: "first row stays", counts: [2, 1], index: 0, place: 0 }
        ]
    }

    function test_historyPlace(data) {
        compare(Speed.historyPlace(data.counts, data.index), data.place)
    }
}
