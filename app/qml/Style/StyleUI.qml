pragma Singleton
import QtQuick 2.15
import "lgpl.js" as Lgpl

// Shared sizes, colours, picture locations and the texts of the about dialog.
QtObject {
    // The palette the pages draw with.
    readonly property color accentColour: "#2b47d9" // highlighted buttons, liquid, progress, busy
    readonly property color backgroundColour: "#FFFFFF"
    readonly property color whiteColour: "#ffffff"
    readonly property color readyColour: "#00a22e" // ready indicator, "Resume"
    readonly property color warningColour: "#d56000" // error indicators, "Pause"
    readonly property color stopColour: "#d53d00" // not-ready indicator, "Stop"
    readonly property color handlePressedColour: "#f0f0f0"
    readonly property color handleColour: "#f6f6f6"
    readonly property color handleBorderColour: "#bdbebf" // slider handles' border, plunger rod
    readonly property color trackColour: "#e6e6e6" // progress bar track
    readonly property color discColour: "#eeeeee" // valve disc gradient start
    readonly property color tipTextColour: "#212121"
    readonly property color failureTextColour: "#c62828" // the detection window's failure line

    readonly property real smallTextSize: 10.5
    readonly property real mediumTextSize: 12
    readonly property real bigTextSize: 16

    readonly property int noPadding: 0
    readonly property int smallPadding: 10
    readonly property int mediumPadding: 20

    readonly property int noSpacing: 0
    readonly property int smallSpacing: 10
    readonly property int mediumSpacing: 15
    readonly property int bigSpacing: 20

    readonly property url logo_small: "qrc:/images/logo_orvik_132.png"
    readonly property url logo_big: "qrc:/images/logo_orvik_1200.png"
    readonly property url valveKA1_4: "qrc:/images/KA1_4_2.png"
    readonly property url valveKB1_6: "qrc:/images/KB1_6.png"
    readonly property url valveKB2_6: "qrc:/images/KB2_6.png"

    readonly property string company: "Orvik Labs"
    readonly property string site: "www.orviklabs.com"
    // Published by the start-up code; empty when a document is loaded without it (tests).
    readonly property string version: typeof VersionFromGit === "undefined" ? "" : VersionFromGit
    readonly property string contact: "support@orviklabs.com"

    readonly property string infoTextLeft: "Company:\nSite:\nVersion:\nContact:"
    readonly property string infoTextRight: [company, site, version, contact].join("\n")
    readonly property string infoTextBottom: "Copyright \u00A9 Orvik Labs. All rights reserved."

    readonly property string licenseText: "This software has been developped with Qt 5.8 and is available under "
        + "the GNU Lesser General Public License version 3 (LGPL) which is defined below."
        + "\n\n\n"
        + lgplText

    // GNU Lesser General Public License, version 3, as published, from its own resource file.
    readonly property string lgplText: Lgpl.text
}
