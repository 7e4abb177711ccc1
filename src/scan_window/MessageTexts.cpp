/*
 * Maps message keys to English texts held in one constant table, and builds finished messages from
 * them. A message starts as a key, is looked up by a scan of the table, and then has its arguments
 * put in by fillPlaceholders. The same table can be read as a whole through a span, so whoever
 * walks it sees exactly the entries the lookup uses. Nothing is changed after compilation, so
 * calls share no mutable state and need no order.
 */
#include "scan_window/MessageTexts.h"

#include "platform/Placeholders.h"

namespace rq {
namespace {

// A key is an identifier shared with its callers and is compared byte for byte, so its spelling
// and punctuation, such as the "!" that ends one of them, must change here and at the callers
// together. The English text can be reworded freely as long as its placeholders keep their number
// and order, because the arguments arrive as a plain list. Several keys carry equal texts,
// "Custom" and "Cancel" among them, so a text does not identify its key. Neither pointer of an
// entry may be null, since the lookup builds strings from both.
constexpr MessageText kEnglish[] = {
    // Status messages of a scan or preview.
    {"IDS_MSG_SELECT_DEVICE", "No scanner is selected. Choose a scanner first."},
    {"IDS_MSG_SCANNER_NOT_READY",
     "The scanner is not ready or cannot be reached. Check that it is switched on and connected, then try again."},
    {"IDS_MSG_TIMEOUT", "The connection to the scanner failed or timed out. Check the cable or network and try again."},
    {"IDS_MSG_PAPER_JAM", "Paper is jammed in the scanner. Remove the jammed paper and try again."},
    {"ALERT_SCAN_FLETBED_COVER_OPEN!", "The scanner cover is open. Close the cover and try again."},
    {"IDS_MSG_PAPER_EMPTY", "There is no paper in the document feeder. Load the pages and try again."},
    {"IDS_MSG_DEVICE_BUSY", "The scanner is busy with another job. Wait until it has finished and try again."},
    {"IDS_MSG_DEVICE_IN_USE_NETWORK",
     "The scanner is in use by a network client scanning through this computer. Wait until its scan has finished "
     "and try again."},
    {"IDS_MSG_FILE_PATH_INVALID",
     "The output folder does not exist or cannot be written to. Choose another folder and try again."},
    {"IDS_MSG_DISK_NOT_ENOUGH", "There is not enough free disk space to save the scan. Free some space and try again."},
    {"IDS_MSG_FEEDER_FAULT",
     "The scanner reports a feeder fault. Check the document feeder, remove any misfed paper and try again."},
    {"IDS_MSG_SCAN_FAILED", "The scan stopped because of a scanner error. Check the scanner and try again."},
    {"IDS_MSG_PAGE_NOT_SAVED", "Page %@ could not be saved, so the scan stopped there. The pages before it were kept."},
    {"IDS_MSG_PDF_NOT_SAVED", "The PDF file could not be saved. Check the output folder and try again."},
    // Progress.
    {"IDS_PROGRESSDLG_TITLE", "Scanning"},
    {"IDS_PROGRESSDLG_INFO", "Scanning page %@"},
    {"IDS_PROGRESSDLG_SCANPAGES", "Scanning page %@"},
    {"IDS_PROGRESSDLG_CANCEL", "Cancel"},
    {"IDS_PROGRESSDLG_CANCELLING", "Cancelling…"},
    {"IDS_PROGRESSDLG_RECOGNISING", "Recognising text: page %@ of %@"},
    // The status line after a scan: the pages and where they went.
    {"IDS_STATUS_SAVED_PAGE", "Saved 1 page to %@"},
    {"IDS_STATUS_SAVED_PAGES", "Saved %@ pages to %@"},
    {"IDS_STATUS_PAGES_WITHOUT_TEXT", "Without searchable text: page %@."},
    {"IDS_OPEN_FOLDER", "Open Folder"},
    // The page strip of a document collected from several scans.
    {"IDS_STRIP_COLLECT", "Collect pages into one document"},
    {"IDS_STRIP_PAGES_TITLE", "Document pages"},
    {"IDS_STRIP_TURN_LEFT", "Turn Left"},
    {"IDS_STRIP_TURN_RIGHT", "Turn Right"},
    {"IDS_STRIP_TURN_HALF", "Turn 180°"},
    {"IDS_STRIP_REMOVE", "Remove"},
    {"IDS_STRIP_UNDO", "Undo Remove"},
    {"IDS_STRIP_CLEAR", "Clear"},
    {"IDS_STRIP_SAVE", "Save Document…"},
    {"IDS_STRIP_SAVING", "Saving the document…"},
    {"IDS_STRIP_SUMMARY_ONE", "1 page, %@"},
    {"IDS_STRIP_SUMMARY", "%@ pages, %@"},
    {"IDS_STRIP_CLEAR_QUESTION", "Remove all collected pages?"},
    {"IDS_STRIP_CLEAR_INFO", "The pages have not been saved. This cannot be undone."},
    {"IDS_STRIP_FAILED", "The collected pages could not be changed."},
    {"IDS_STRIP_SAVE_FAILED", "The document could not be saved. The collected pages are kept."},
    {"IDS_STRIP_RESTORE_QUESTION", "%@ collected pages were not saved. Keep them?"},
    {"IDS_STRIP_RESTORE_INFO", "Keep puts them back in the page strip; Discard removes them."},
    {"IDS_STRIP_KEEP", "Keep"},
    {"IDS_STRIP_DISCARD", "Discard"},
    {"IDS_STRIP_QUIT_QUESTION", "Save the collected pages before quitting?"},
    {"IDS_STRIP_QUIT_INFO", "Without saving, the pages are lost."},
    {"IDS_STRIP_SAVE_SHORT", "Save"},
    {"IDS_STRIP_PAGE_KEPT", "The page is kept in %@ and joins the collected pages at the next start."},
    // What screen readers say for controls without a label of their own.
    {"IDS_WINDOW_WIDTH", "Width"},
    {"IDS_WINDOW_HEIGHT", "Height"},
    {"IDS_WINDOW_BINDING", "Binding"},
    {"IDS_WINDOW_RULER_UNIT", "Ruler unit"},
    {"IDS_OK", "OK"},
    // Out-of-range sizes: minimum, then maximum.
    {"IDS_OUTRANGE_INCH", "Enter a value between %@ and %@ inches."},
    {"IDS_OUTRANGE_CM", "Enter a value between %@ and %@ centimetres."},
    {"IDS_OUTRANGE_PIXEL", "Enter a value between %@ and %@ pixels."},
    // Resolutions.
    {"IDS_100DPI", "100 dpi"},
    {"IDS_200DPI", "200 dpi"},
    {"IDS_300DPI", "300 dpi"},
    {"IDS_600DPI", "600 dpi"},
    // Units.
    {"IDS_SCAN_INCH", "Inches"},
    {"IDS_SCAN_CM", "Centimetres"},
    {"IDS_SCAN_PIXEL", "Pixels"},
    // Paper sizes.
    {"IDS_SCAN_3X5", "3 x 5 in"},
    {"IDS_SCAN_4X6", "4 x 6 in"},
    {"IDS_SCAN_5X7", "5 x 7 in"},
    {"IDS_SCAN_LETTER", "Letter"},
    {"IDS_SCAN_STATEMENT", "Statement"},
    {"IDS_SCAN_A4", "A4"},
    {"IDS_SCAN_A5", "A5"},
    {"IDS_SCAN_B5_JIS", "B5 (JIS)"},
    {"IDS_SCAN_EXECUTIVE", "Executive"},
    {"IDS_SCAN_BUSINESSCARD", "Business card"},
    {"IDS_SCAN_LEGAL", "Legal"},
    {"IDS_SCAN_USERDEFINED", "Custom"},
    // Paper sources, colour modes, two-sided binding.
    {"IDS_GENERAL_REFLECT", "Flatbed"},
    {"IDS_GENERAL_ADF", "Document feeder"},
    {"IDS_GENERAL_BLACKWHITE", "Black and white"},
    {"IDS_GENERAL_GRAYSCALE", "Grayscale"},
    {"IDS_GENERAL_TRUECOLOR", "Color"},
    {"IDS_DUPLEXMODE_TOP", "Top binding"},
    {"IDS_DUPLEXMODE_BOTTOM", "Bottom binding"},
    {"IDS_DUPLEXMODE_TOP_LAND", "Top binding, landscape"},
    {"IDS_DUPLEXMODE_BOTTOM_LAND", "Bottom binding, landscape"},
    // File types.
    {"IDS_IMAGE_TYPE_JPEG", "JPEG"},
    {"IDS_IMAGE_TYPE_TIFF", "TIFF"},
    {"IDS_IMAGE_TYPE_PDF", "PDF"},
    // Presets.
    {"IDS_EDITINGTEXT", "Editing text"},
    {"IDS_FAXINGFILINGORCOPYING", "Faxing, filing or copying"},
    {"IDS_BLACKANDWHITEPHOTO", "Black and white photo"},
    {"IDS_COLORDOCUMENTFASTER", "Color document (faster)"},
    {"IDS_COLORDOCUMENTBETTERQUALITY", "Color document (better quality)"},
    {"IDS_FLATBEDCUSTOM", "Custom"},
    {"IDS_ADFFASTER", "Feeder (faster)"},
    {"IDS_ADFBETTER", "Feeder (better quality)"},
    {"IDS_ADFGRAY", "Feeder (grayscale)"},
    {"IDS_ADFCUSTOM", "Custom"},
    {"IDS_CANCEL", "Cancel"},
    // Scanner selection.
    {"IDS_SELECTDEVICE_CONNECTSCANNER", "Connect to a network scanner…"},
    {"IDS_SELECTDEVICE_TITLE", "Choose a Scanner"},
    {"IDS_SELECTDEVICE_PROMPT", "Choose a scanner connected by USB, or connect to a network scanner by its address."},
    {"IDS_SELECTDEVICE_ADDRESS", "Address:"},
    {"IDS_SELECTDEVICE_SEARCH", "Search…"},
    {"IDS_SELECTDEVICE_ASKING", "Asking %@ what it can do…"},
    {"IDS_SEARCHDEVICE_TITLE", "Scanners on the Network"},
    {"IDS_SEARCHDEVICE_NONE_FOUND",
     "No scanners were found. Check that the scanner is switched on, or enter its address."},
    {"IDS_SEARCHDEVICE_MODEL", "Model"},
    {"IDS_SEARCHDEVICE_ADDRESS", "Address"},
    {"IDS_SEARCHDEVICE_UPDATE", "Update"},
    {"IDS_SAVECONFIG_TITLE", "Save Setting"},
    {"IDS_SAVECONFIG_PROMPT", "Name of the setting:"},
    {"IDS_FIT_TO_DOCUMENT", "Fit to Document"},
    // The main window's labels and buttons.
    {"IDS_WINDOW_SCANNER", "Scanner"},
    {"IDS_WINDOW_NO_SCANNER", "No scanner chosen"},
    {"IDS_WINDOW_CHOOSE_SCANNER", "Choose Scanner…"},
    {"IDS_WINDOW_SETTINGS", "Scan Settings"},
    {"IDS_WINDOW_PAPER_SOURCE", "Paper source:"},
    {"IDS_WINDOW_COLOR_MODE", "Color mode:"},
    {"IDS_WINDOW_RESOLUTION", "Resolution:"},
    {"IDS_WINDOW_PAPER_SIZE", "Paper size:"},
    {"IDS_WINDOW_UNIT", "Unit:"},
    {"IDS_WINDOW_SIZE", "Width × height:"},
    {"IDS_WINDOW_TWO_SIDED", "Two-sided"},
    {"IDS_WINDOW_CONFIGURATIONS", "Configurations"},
    {"IDS_WINDOW_DELETE", "Delete…"},
    {"IDS_WINDOW_SAVE", "Save…"},
    {"IDS_WINDOW_OUTPUT_FILES", "Output Files"},
    {"IDS_WINDOW_FOLDER", "Folder:"},
    {"IDS_WINDOW_CHOOSE_FOLDER", "Choose…"},
    {"IDS_WINDOW_PREFIX", "Name prefix:"},
    {"IDS_WINDOW_FILE_TYPE", "File type:"},
    {"IDS_WINDOW_SEARCHABLE_TEXT", "Searchable text (OCR)"},
    {"IDS_WINDOW_OCR_LANGUAGE", "Text language"},
    {"IDS_WINDOW_CLEAR_PREVIEW", "Clear Preview"},
    {"IDS_WINDOW_PREVIEW", "Preview"},
    {"IDS_WINDOW_EXIT", "Exit"},
    {"IDS_WINDOW_SCAN", "Scan"},
    {"IDS_MSG_INVALIDIP", "The address is not a valid IPv4 or IPv6 address."},
    {"IDS_MSG_NETDEVNOTFOUND",
     "No scanner answered at this address. Check the address and that the scanner is switched on."},
    // Saving and deleting named configurations ("%s" is the name).
    {"IDS_INVALID_CONFIGNAME", "Enter a name for the setting."},
    {"IDS_CANNOTOVERWRITE", "A built-in setting has this name and cannot be replaced. Choose another name."},
    {"IDS_REPLACECONFIGITEM", "A setting named “%s” already exists. Do you want to replace it?"},
    {"IDS_DELETEITEMWARNNING", "Do you want to delete the setting “%s”?"},
    {"IDS_MAXCONFIGITEMS", "No more settings can be saved for this paper source. Delete a setting first."},
};

} // namespace

// The span points at the table itself, which has static storage, so it and the pointers in its
// entries stay valid for the whole run and nothing has to be freed. Its length comes from the
// array, so a new entry is included without a count to update. Entries come in table order, which
// groups them by where they are used, not by key.
std::span<const MessageText> englishMessageTable() {
    return kEnglish;
}

// The result is a string of its own, so the caller may keep or change it without touching the
// table. Its size counts bytes, not characters: texts with an ellipsis, a degree sign or curly
// quotes are longer in bytes than they look. Placeholders are still in the text at this point; a
// caller that shows the result directly should use a key whose text has none.
std::string localizedString(std::string_view key) {
    // A linear search that stops at the first match, so if a key were entered twice, the later
    // text would stay in the span but not be found here. The comparison covers the whole length:
    // "IDS_STRIP_SAVE" does not match "IDS_STRIP_SAVE_SHORT", whichever of them comes first. Table
    // order therefore has no effect on the result while the keys are unique.
    for (const MessageText& text : kEnglish)
        if (key == text.key)
            return text.english;
    // Reached after every entry has been compared. An unknown key gives visible text rather than
    // an error, so a caller cannot tell a missing entry from a found one except by comparing the
    // result with the key. An empty key matches no entry and comes back as an empty string.
    return std::string(key);
}

// Singular and plural are separate keys, and the caller chooses between them:
// "IDS_STATUS_SAVED_PAGE" has the 1 written into its text and one placeholder, for the
// destination, while "IDS_STATUS_SAVED_PAGES" has two, the page count and then the destination.
// The argument list has to be built for the key chosen. Numbers must already be text, because the
// arguments are strings.
std::string formatMessage(std::string_view key, const std::vector<std::string>& arguments) {
    // For a key the table lacks, the key itself becomes the template, so the message is then the
    // key and the arguments may not appear in it.
    return fillPlaceholders(localizedString(key), arguments);
}

} // namespace rq
