import QtQuick 2.15
import QtTest 1.15
import "qrc:/Views/volumechart.js" as Chart

// The volume chart's arithmetic as the program's resources carry it.
TestCase {
    name: "VolumeChartScript"

    function test_volume_data() {
        return [
            { tag: "empty", steps: 0, S: 500, res: 0, uL: 0 },
            { tag: "full stroke standard", steps: 3000, S: 500, res: 0, uL: 500 },
            { tag: "full stroke high", steps: 24000, S: 500, res: 1, uL: 500 },
            { tag: "half standard", steps: 1500, S: 1000, res: 0, uL: 500 },
            { tag: "high resolution is eight times finer", steps: 3000, S: 500, res: 1, uL: 62.5 },
            { tag: "one step of 25 uL, to the thousandth", steps: 1, S: 25, res: 0, uL: 0.008 },
            { tag: "one high step of 5000 uL", steps: 1, S: 5000, res: 1, uL: 0.208 }
        ]
    }

    function test_volume(data) {
        compare(Chart.volumeUl(data.steps, data.S, data.res), data.uL)
    }

    // Ten minutes = 600000 ms; the last reading before the window stays.
    function test_dropCount_data() {
        return [
            { tag: "nothing yet", times: [], now: 0, drop: 0 },
            { tag: "all inside", times: [0, 1000, 599999], now: 600000, drop: 0 },
            { tag: "one before the window stays", times: [50000, 200000, 700000], now: 700000, drop: 0 },
            { tag: "two before: the older goes", times: [0, 50000, 200000, 700000], now: 700000, drop: 1 },
            { tag: "exactly at the edge is inside", times: [0, 100000, 700000], now: 700000, drop: 0 },
            { tag: "long gap", times: [0, 1, 2, 3, 5000000], now: 5000000, drop: 3 }
        ]
    }

    function test_dropCount(data) {
        compare(Chart.dropCount(data.times, data.now), data.drop)
    }

    function test_axes_data() {
        return [
            { tag: "start", now: 0, min: 0, max: 1, S: 500, vol: 0, vMax: 500, count: 6, port: 0, pMax: 6 },
            { tag: "first minute", now: 59000, min: 0, max: 1, S: 500, vol: 0, vMax: 500, count: 6, port: 0, pMax: 6 },
            { tag: "into the fifth minute", now: 240001, min: 0, max: 5, S: 500, vol: 0, vMax: 500, count: 6, port: 0, pMax: 6 },
            { tag: "ten minutes", now: 600000, min: 0, max: 10, S: 500, vol: 0, vMax: 500, count: 6, port: 0, pMax: 6 },
            { tag: "within the first ten minutes", now: 300000, min: 0, max: 5, S: 25, vol: 20, vMax: 25, count: 4, port: 3, pMax: 4 },
            { tag: "window follows now", now: 900000, min: 5, max: 15, S: 5000, vol: 10, vMax: 5000, count: 12, port: 12, pMax: 12 },
            { tag: "volume beyond a smaller syringe chosen later", now: 660000, min: 1, max: 11, S: 250, vol: 480, vMax: 480, count: 8, port: 9, pMax: 9 },
            { tag: "nothing known", now: 60000, min: 0, max: 1, S: 0, vol: 0, vMax: 1, count: 0, port: 0, pMax: 1 }
        ]
    }

    function test_axes(data) {
        var time = Chart.timeAxis(data.now)
        compare(time.min, data.min)
        compare(time.max, data.max)
        compare(Chart.volumeAxisMax(data.S, data.vol), data.vMax)
        compare(Chart.portAxisMax(data.count, data.port), data.pMax)
    }

    function test_timeTicks_data() {
        return [
            { tag: "one minute by 6 s", span: 1, ticks: 11 },
            { tag: "two by 12 s", span: 2, ticks: 11 },
            { tag: "three by half minutes", span: 3, ticks: 7 },
            { tag: "five by half minutes", span: 5, ticks: 11 },
            { tag: "six by minutes", span: 6, ticks: 7 },
            { tag: "the whole window", span: 10, ticks: 11 },
            { tag: "a window span not quite whole", span: 10.000000001, ticks: 11 }
        ]
    }

    function test_timeTicks(data) {
        compare(Chart.timeTicks(data.span), data.ticks)
    }

    function test_portPoints_data() {
        return [
            { tag: "first reading", previous: null, reading: { t: 60000, port: 2 }, points: [{ x: 1, y: 2 }] },
            { tag: "same port", previous: { t: 0, port: 2 }, reading: { t: 30000, port: 2 }, points: [{ x: 0.5, y: 2 }] },
            { tag: "a turn draws a step", previous: { t: 0, port: 2 }, reading: { t: 30000, port: 5 }, points: [{ x: 0.5, y: 2 }, { x: 0.5, y: 5 }] },
            { tag: "to not initialised", previous: { t: 0, port: 1 }, reading: { t: 6000, port: 0 }, points: [{ x: 0.1, y: 1 }, { x: 0.1, y: 0 }] }
        ]
    }

    function test_portPoints(data) {
        compare(JSON.stringify(Chart.portPoints(data.previous, data.reading)), JSON.stringify(data.points))
    }

    function test_csv_data() {
        return [
            { tag: "ready", reading: { t: 1500, volume: 250, port: 3, state: "ready" }, line: "1.500,250.000,3,ready" },
            { tag: "moving, fine volume", reading: { t: 600000, volume: 0.008, port: 12, state: "moving" }, line: "600.000,0.008,12,moving" },
            { tag: "a comma is quoted", reading: { t: 0, volume: 1, port: 1, state: "a,b" }, line: "0.000,1.000,1,\"a,b\"" },
            { tag: "a quote is doubled", reading: { t: 0, volume: 1, port: 1, state: "say \"x\"" }, line: "0.000,1.000,1,\"say \"\"x\"\"\"" }
        ]
    }

    function test_csv(data) {
        compare(Chart.csvLine(data.reading), data.line)
    }

    function test_csvText() {
        compare(Chart.csvText([]), "time_s,volume_uL,port,state\n")
        compare(Chart.csvText([{ t: 0, volume: 0, port: 1, state: "ready" }, { t: 500, volume: 12.5, port: 1, state: "moving" }]),
                "time_s,volume_uL,port,state\n0.000,0.000,1,ready\n0.500,12.500,1,moving\n")
    }
}
