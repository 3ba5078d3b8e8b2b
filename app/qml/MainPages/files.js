.pragma library

// Pure functions on the file URLs the file dialogs give.

// The URL of the folder holding the file; "" when the URL names no file in a folder.
function folderOf(url) {
    var text = String(url)
    var slash = text.lastIndexOf("/")
    if (slash <= 0 || slash === text.length - 1)
        return ""
    return text.substring(0, slash)
}

// The URL with the extension added when the file's name has none (a leading dot starts no
// extension, as in ".hidden").
function withExtension(url, extension) {
    var text = String(url)
    var name = text.substring(text.lastIndexOf("/") + 1)
    if (name === "" || name.lastIndexOf(".") > 0)
        return text
    return text + extension
}

// Where a file dialog opens: the last folder used, else the given default.
function startFolder(saved, fallback) {
    return saved !== "" ? saved : fallback
}
