<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="IDS_MSG_SELECT_DEVICE">
        <source>No scanner is selected. Choose a scanner first.</source>
        <translation>No scanner is selected. Choose a scanner first.</translation>
    </message>
    <message id="IDS_MSG_SCANNER_NOT_READY">
        <source>The scanner is not ready or cannot be reached. Check that it is switched on and connected, then try again.</source>
        <translation>The scanner is not ready or cannot be reached. Check that it is switched on and connected, then try again.</translation>
    </message>
    <message id="IDS_MSG_TIMEOUT">
        <source>The connection to the scanner failed or timed out. Check the cable or network and try again.</source>
        <translation>The connection to the scanner failed or timed out. Check the cable or network and try again.</translation>
    </message>
    <message id="IDS_MSG_PAPER_JAM">
        <source>Paper is jammed in the scanner. Remove the jammed paper and try again.</source>
        <translation>Paper is jammed in the scanner. Remove the jammed paper and try again.</translation>
    </message>
    <message id="ALERT_SCAN_FLETBED_COVER_OPEN!">
        <source>The scanner cover is open. Close the cover and try again.</source>
        <translation>The scanner cover is open. Close the cover and try again.</translation>
    </message>
    <message id="IDS_MSG_PAPER_EMPTY">
        <source>There is no paper in the document feeder. Load the pages and try again.</source>
        <translation>There is no paper in the document feeder. Load the pages and try again.</translation>
    </message>
    <message id="IDS_MSG_DEVICE_BUSY">
        <source>The scanner is busy with another job. Wait until it has finished and try again.</source>
        <translation>The scanner is busy with another job. Wait until it has finished and try again.</translation>
    </message>
    <message id="IDS_MSG_DEVICE_IN_USE_NETWORK">
        <source>The scanner is in use by a network client scanning through this computer. Wait until its scan has finished and try again.</source>
        <translation>The scanner is in use by a network client scanning through this computer. Wait until its scan has finished and try again.</translation>
    </message>
    <message id="IDS_MSG_FILE_PATH_INVALID">
        <source>The output folder does not exist or cannot be written to. Choose another folder and try again.</source>
        <translation>The output folder does not exist or cannot be written to. Choose another folder and try again.</translation>
    </message>
    <message id="IDS_MSG_DISK_NOT_ENOUGH">
        <source>There is not enough free disk space to save the scan. Free some space and try again.</source>
        <translation>There is not enough free disk space to save the scan. Free some space and try again.</translation>
    </message>
    <message id="IDS_PROGRESSDLG_TITLE">
        <source>Scanning</source>
        <translation>Scanning</translation>
    </message>
    <message id="IDS_PROGRESSDLG_INFO">
        <source>Scanning page %@</source>
        <translation>Scanning page %@</translation>
    </message>
    <message id="IDS_PROGRESSDLG_SCANPAGES">
        <source>Scanning page %@</source>
        <translation>Scanning page %@</translation>
    </message>
    <message id="IDS_PROGRESSDLG_CANCEL">
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message id="IDS_OK">
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message id="IDS_OUTRANGE_INCH">
        <source>Enter a value between %@ and %@ inches.</source>
        <translation>Enter a value between %@ and %@ inches.</translation>
    </message>
    <message id="IDS_OUTRANGE_CM">
        <source>Enter a value between %@ and %@ centimetres.</source>
        <translation>Enter a value between %@ and %@ centimetres.</translation>
    </message>
    <message id="IDS_OUTRANGE_PIXEL">
        <source>Enter a value between %@ and %@ pixels.</source>
        <translation>Enter a value between %@ and %@ pixels.</translation>
    </message>
    <message id="IDS_SCAN_INCH">
        <source>Inches</source>
        <translation>Inches</translation>
    </message>
    <message id="IDS_SCAN_CM">
        <source>Centimetres</source>
        <translation>Centimetres</translation>
    </message>
    <message id="IDS_SCAN_PIXEL">
        <source>Pixels</source>
        <translation>Pixels</translation>
    </message>
    <message id="IDS_SCAN_3X5">
        <source>3 x 5 in</source>
        <translation>3 x 5 in</translation>
    </message>
    <message id="IDS_SCAN_4X6">
        <source>4 x 6 in</source>
        <translation>4 x 6 in</translation>
    </message>
    <message id="IDS_SCAN_5X7">
        <source>5 x 7 in</source>
        <translation>5 x 7 in</translation>
    </message>
    <message id="IDS_SCAN_LETTER">
        <source>Letter</source>
        <translation>Letter</translation>
    </message>
    <message id="IDS_SCAN_STATEMENT">
        <source>Statement</source>
        <translation>Statement</translation>
    </message>
    <message id="IDS_SCAN_A4">
        <source>A4</source>
        <translation>A4</translation>
    </message>
    <message id="IDS_SCAN_A5">
        <source>A5</source>
        <translation>A5</translation>
    </message>
    <message id="IDS_SCAN_B5_JIS">
        <source>B5 (JIS)</source>
        <translation>B5 (JIS)</translation>
    </message>
    <message id="IDS_SCAN_EXECUTIVE">
        <source>Executive</source>
        <translation>Executive</translation>
    </message>
    <message id="IDS_SCAN_BUSINESSCARD">
        <source>Business card</source>
        <translation>Business card</translation>
    </message>
    <message id="IDS_SCAN_LEGAL">
        <source>Legal</source>
        <translation>Legal</translation>
    </message>
    <message id="IDS_SCAN_USERDEFINED">
        <source>Custom</source>
        <translation>Custom</translation>
    </message>
    <message id="IDS_GENERAL_REFLECT">
        <source>Flatbed</source>
        <translation>Flatbed</translation>
    </message>
    <message id="IDS_GENERAL_ADF">
        <source>Document feeder</source>
        <translation>Document feeder</translation>
    </message>
    <message id="IDS_GENERAL_BLACKWHITE">
        <source>Black and white</source>
        <translation>Black and white</translation>
    </message>
    <message id="IDS_GENERAL_GRAYSCALE">
        <source>Grayscale</source>
        <translation>Grayscale</translation>
    </message>
    <message id="IDS_GENERAL_TRUECOLOR">
        <source>Color</source>
        <translation>Color</translation>
    </message>
    <message id="IDS_DUPLEXMODE_TOP">
        <source>Top binding</source>
        <translation>Top binding</translation>
    </message>
    <message id="IDS_DUPLEXMODE_BOTTOM">
        <source>Bottom binding</source>
        <translation>Bottom binding</translation>
    </message>
    <message id="IDS_DUPLEXMODE_TOP_LAND">
        <source>Top binding, landscape</source>
        <translation>Top binding, landscape</translation>
    </message>
    <message id="IDS_DUPLEXMODE_BOTTOM_LAND">
        <source>Bottom binding, landscape</source>
        <translation>Bottom binding, landscape</translation>
    </message>
    <message id="IDS_IMAGE_TYPE_JPEG">
        <source>JPEG</source>
        <translation>JPEG</translation>
    </message>
    <message id="IDS_IMAGE_TYPE_TIFF">
        <source>TIFF</source>
        <translation>TIFF</translation>
    </message>
    <message id="IDS_IMAGE_TYPE_PDF">
        <source>PDF</source>
        <translation>PDF</translation>
    </message>
    <message id="IDS_EDITINGTEXT">
        <source>Editing text</source>
        <translation>Editing text</translation>
    </message>
    <message id="IDS_FAXINGFILINGORCOPYING">
        <source>Faxing, filing or copying</source>
        <translation>Faxing, filing or copying</translation>
    </message>
    <message id="IDS_BLACKANDWHITEPHOTO">
        <source>Black and white photo</source>
        <translation>Black and white photo</translation>
    </message>
    <message id="IDS_COLORDOCUMENTFASTER">
        <source>Color document (faster)</source>
        <translation>Color document (faster)</translation>
    </message>
    <message id="IDS_COLORDOCUMENTBETTERQUALITY">
        <source>Color document (better quality)</source>
        <translation>Color document (better quality)</translation>
    </message>
    <message id="IDS_FLATBEDCUSTOM">
        <source>Custom</source>
        <translation>Custom</translation>
    </message>
    <message id="IDS_ADFFASTER">
        <source>Feeder (faster)</source>
        <translation>Feeder (faster)</translation>
    </message>
    <message id="IDS_ADFBETTER">
        <source>Feeder (better quality)</source>
        <translation>Feeder (better quality)</translation>
    </message>
    <message id="IDS_ADFGRAY">
        <source>Feeder (grayscale)</source>
        <translation>Feeder (grayscale)</translation>
    </message>
    <message id="IDS_ADFCUSTOM">
        <source>Custom</source>
        <translation>Custom</translation>
    </message>
    <message id="IDS_CANCEL">
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message id="IDS_ON">
        <source>On</source>
        <translation>On</translation>
    </message>
    <message id="IDS_OFF">
        <source>Off</source>
        <translation>Off</translation>
    </message>
    <message id="IDS_ENABLE">
        <source>Enabled</source>
        <translation>Enabled</translation>
    </message>
    <message id="IDS_DISABLE">
        <source>Disabled</source>
        <translation>Disabled</translation>
    </message>
    <message id="IDS_INCH">
        <source>Inches</source>
        <translation>Inches</translation>
    </message>
    <message id="IDS_MM">
        <source>Millimetres</source>
        <translation>Millimetres</translation>
    </message>
    <message id="IDS_100DPI">
        <source>100 dpi</source>
        <translation>100 dpi</translation>
    </message>
    <message id="IDS_200DPI">
        <source>200 dpi</source>
        <translation>200 dpi</translation>
    </message>
    <message id="IDS_300DPI">
        <source>300 dpi</source>
        <translation>300 dpi</translation>
    </message>
    <message id="IDS_600DPI">
        <source>600 dpi</source>
        <translation>600 dpi</translation>
    </message>
    <message id="Couldn’t convert  to float">
        <source>The value could not be read as a number.</source>
        <translation>The value could not be read as a number.</translation>
    </message>
    <message id="CFBundleDisplayName">
        <source>RQ Scan</source>
        <translation>RQ Scan</translation>
    </message>
    <message id="IDS_SELECTDEVICE_CONNECTSCANNER">
        <source>Connect to a network scanner…</source>
        <translation>Connect to a network scanner…</translation>
    </message>
    <message id="IDS_MSG_INVALIDIP">
        <source>The address is not a valid IPv4 or IPv6 address.</source>
        <translation>The address is not a valid IPv4 or IPv6 address.</translation>
    </message>
    <message id="IDS_MSG_NETDEVNOTFOUND">
        <source>No scanner answered at this address. Check the address and that the scanner is switched on.</source>
        <translation>No scanner answered at this address. Check the address and that the scanner is switched on.</translation>
    </message>
    <message id="IDS_INVALID_CONFIGNAME">
        <source>Enter a name for the setting.</source>
        <translation>Enter a name for the setting.</translation>
    </message>
    <message id="IDS_CANNOTOVERWRITE">
        <source>A built-in setting has this name and cannot be replaced. Choose another name.</source>
        <translation>A built-in setting has this name and cannot be replaced. Choose another name.</translation>
    </message>
    <message id="IDS_REPLACECONFIGITEM">
        <source>A setting named “%s” already exists. Do you want to replace it?</source>
        <translation>A setting named “%s” already exists. Do you want to replace it?</translation>
    </message>
    <message id="IDS_DELETEITEMWARNNING">
        <source>Do you want to delete the setting “%s”?</source>
        <translation>Do you want to delete the setting “%s”?</translation>
    </message>
    <message id="IDS_MAXCONFIGITEMS">
        <source>No more settings can be saved for this paper source. Delete a setting first.</source>
        <translation>No more settings can be saved for this paper source. Delete a setting first.</translation>
    </message>
    <message id="IDS_MSG_FEEDER_FAULT">
        <source>The scanner reports a feeder fault. Check the document feeder, remove any misfed paper and try again.</source>
        <translation>The scanner reports a feeder fault. Check the document feeder, remove any misfed paper and try again.</translation>
    </message>
    <message id="IDS_MSG_SCAN_FAILED">
        <source>The scan stopped because of a scanner error. Check the scanner and try again.</source>
        <translation>The scan stopped because of a scanner error. Check the scanner and try again.</translation>
    </message>
    <message id="IDS_MSG_PAGE_NOT_SAVED">
        <source>Page %@ could not be saved, so the scan stopped there. The pages before it were kept.</source>
        <translation>Page %@ could not be saved, so the scan stopped there. The pages before it were kept.</translation>
    </message>
    <message id="IDS_MSG_PDF_NOT_SAVED">
        <source>The PDF file could not be saved. Check the output folder and try again.</source>
        <translation>The PDF file could not be saved. Check the output folder and try again.</translation>
    </message>
    <message id="IDS_SELECTDEVICE_TITLE">
        <source>Choose a Scanner</source>
        <translation>Choose a Scanner</translation>
    </message>
    <message id="IDS_SELECTDEVICE_PROMPT">
        <source>Choose a scanner connected by USB, or connect to a network scanner by its address.</source>
        <translation>Choose a scanner connected by USB, or connect to a network scanner by its address.</translation>
    </message>
    <message id="IDS_SELECTDEVICE_ADDRESS">
        <source>Address:</source>
        <translation>Address:</translation>
    </message>
    <message id="IDS_SELECTDEVICE_SEARCH">
        <source>Search…</source>
        <translation>Search…</translation>
    </message>
    <message id="IDS_SEARCHDEVICE_TITLE">
        <source>Scanners on the Network</source>
        <translation>Scanners on the Network</translation>
    </message>
    <message id="IDS_SEARCHDEVICE_MODEL">
        <source>Model</source>
        <translation>Model</translation>
    </message>
    <message id="IDS_SEARCHDEVICE_ADDRESS">
        <source>Address</source>
        <translation>Address</translation>
    </message>
    <message id="IDS_SEARCHDEVICE_UPDATE">
        <source>Update</source>
        <translation>Update</translation>
    </message>
    <message id="IDS_SAVECONFIG_TITLE">
        <source>Save Setting</source>
        <translation>Save Setting</translation>
    </message>
    <message id="IDS_SAVECONFIG_PROMPT">
        <source>Name of the setting:</source>
        <translation>Name of the setting:</translation>
    </message>
    <message id="IDS_FIT_TO_DOCUMENT">
        <source>Fit to Document</source>
        <translation>Fit to Document</translation>
    </message>
    <message id="IDS_WINDOW_SCANNER">
        <source>Scanner</source>
        <translation>Scanner</translation>
    </message>
    <message id="IDS_WINDOW_NO_SCANNER">
        <source>No scanner chosen</source>
        <translation>No scanner chosen</translation>
    </message>
    <message id="IDS_WINDOW_CHOOSE_SCANNER">
        <source>Choose Scanner…</source>
        <translation>Choose Scanner…</translation>
    </message>
    <message id="IDS_WINDOW_SETTINGS">
        <source>Scan Settings</source>
        <translation>Scan Settings</translation>
    </message>
    <message id="IDS_WINDOW_PAPER_SOURCE">
        <source>Paper source:</source>
        <translation>Paper source:</translation>
    </message>
    <message id="IDS_WINDOW_COLOR_MODE">
        <source>Color mode:</source>
        <translation>Color mode:</translation>
    </message>
    <message id="IDS_WINDOW_RESOLUTION">
        <source>Resolution:</source>
        <translation>Resolution:</translation>
    </message>
    <message id="IDS_WINDOW_PAPER_SIZE">
        <source>Paper size:</source>
        <translation>Paper size:</translation>
    </message>
    <message id="IDS_WINDOW_UNIT">
        <source>Unit:</source>
        <translation>Unit:</translation>
    </message>
    <message id="IDS_WINDOW_SIZE">
        <source>Width × height:</source>
        <translation>Width × height:</translation>
    </message>
    <message id="IDS_WINDOW_TWO_SIDED">
        <source>Two-sided</source>
        <translation>Two-sided</translation>
    </message>
    <message id="IDS_WINDOW_CONFIGURATIONS">
        <source>Configurations</source>
        <translation>Configurations</translation>
    </message>
    <message id="IDS_WINDOW_DELETE">
        <source>Delete…</source>
        <translation>Delete…</translation>
    </message>
    <message id="IDS_WINDOW_SAVE">
        <source>Save…</source>
        <translation>Save…</translation>
    </message>
    <message id="IDS_WINDOW_OUTPUT_FILES">
        <source>Output Files</source>
        <translation>Output Files</translation>
    </message>
    <message id="IDS_WINDOW_FOLDER">
        <source>Folder:</source>
        <translation>Folder:</translation>
    </message>
    <message id="IDS_WINDOW_CHOOSE_FOLDER">
        <source>Choose…</source>
        <translation>Choose…</translation>
    </message>
    <message id="IDS_WINDOW_PREFIX">
        <source>Name prefix:</source>
        <translation>Name prefix:</translation>
    </message>
    <message id="IDS_WINDOW_FILE_TYPE">
        <source>File type:</source>
        <translation>File type:</translation>
    </message>
    <message id="IDS_WINDOW_SEARCHABLE_TEXT">
        <source>Searchable text (OCR)</source>
        <translation>Searchable text (OCR)</translation>
    </message>
    <message id="IDS_WINDOW_OCR_LANGUAGE">
        <source>Text language</source>
        <translation>Text language</translation>
    </message>
    <message id="IDS_WINDOW_CLEAR_PREVIEW">
        <source>Clear Preview</source>
        <translation>Clear Preview</translation>
    </message>
    <message id="IDS_WINDOW_PREVIEW">
        <source>Preview</source>
        <translation>Preview</translation>
    </message>
    <message id="IDS_WINDOW_EXIT">
        <source>Exit</source>
        <translation>Exit</translation>
    </message>
    <message id="IDS_WINDOW_SCAN">
        <source>Scan</source>
        <translation>Scan</translation>
    </message>
    <message id="IDS_PROGRESSDLG_CANCELLING">
        <source>Cancelling…</source>
        <translation>Cancelling…</translation>
    </message>
    <message id="IDS_PROGRESSDLG_RECOGNISING">
        <source>Recognising text: page %@ of %@</source>
        <translation>Recognising text: page %@ of %@</translation>
    </message>
    <message id="IDS_STATUS_SAVED_PAGE">
        <source>Saved 1 page to %@</source>
        <translation>Saved 1 page to %@</translation>
    </message>
    <message id="IDS_STATUS_SAVED_PAGES">
        <source>Saved %@ pages to %@</source>
        <translation>Saved %@ pages to %@</translation>
    </message>
    <message id="IDS_STATUS_PAGES_WITHOUT_TEXT">
        <source>Without searchable text: page %@.</source>
        <translation>Without searchable text: page %@.</translation>
    </message>
    <message id="IDS_OPEN_FOLDER">
        <source>Open Folder</source>
        <translation>Open Folder</translation>
    </message>
    <message id="IDS_STRIP_COLLECT">
        <source>Collect pages into one document</source>
        <translation>Collect pages into one document</translation>
    </message>
    <message id="IDS_STRIP_PAGES_TITLE">
        <source>Document pages</source>
        <translation>Document pages</translation>
    </message>
    <message id="IDS_STRIP_TURN_LEFT">
        <source>Turn Left</source>
        <translation>Turn Left</translation>
    </message>
    <message id="IDS_STRIP_TURN_RIGHT">
        <source>Turn Right</source>
        <translation>Turn Right</translation>
    </message>
    <message id="IDS_STRIP_TURN_HALF">
        <source>Turn 180°</source>
        <translation>Turn 180°</translation>
    </message>
    <message id="IDS_STRIP_REMOVE">
        <source>Remove</source>
        <translation>Remove</translation>
    </message>
    <message id="IDS_STRIP_UNDO">
        <source>Undo Remove</source>
        <translation>Undo Remove</translation>
    </message>
    <message id="IDS_STRIP_CLEAR">
        <source>Clear</source>
        <translation>Clear</translation>
    </message>
    <message id="IDS_STRIP_SAVE">
        <source>Save Document…</source>
        <translation>Save Document…</translation>
    </message>
    <message id="IDS_STRIP_SUMMARY_ONE">
        <source>1 page, %@</source>
        <translation>1 page, %@</translation>
    </message>
    <message id="IDS_STRIP_SUMMARY">
        <source>%@ pages, %@</source>
        <translation>%@ pages, %@</translation>
    </message>
    <message id="IDS_STRIP_CLEAR_QUESTION">
        <source>Remove all collected pages?</source>
        <translation>Remove all collected pages?</translation>
    </message>
    <message id="IDS_STRIP_CLEAR_INFO">
        <source>The pages have not been saved. This cannot be undone.</source>
        <translation>The pages have not been saved. This cannot be undone.</translation>
    </message>
    <message id="IDS_STRIP_FAILED">
        <source>The collected pages could not be changed.</source>
        <translation>The collected pages could not be changed.</translation>
    </message>
    <message id="IDS_STRIP_SAVING">
        <source>Saving the document…</source>
        <translation>Saving the document…</translation>
    </message>
    <message id="IDS_STRIP_SAVE_FAILED">
        <source>The document could not be saved. The collected pages are kept.</source>
        <translation>The document could not be saved. The collected pages are kept.</translation>
    </message>
    <message id="IDS_STRIP_RESTORE_QUESTION">
        <source>%@ collected pages were not saved. Keep them?</source>
        <translation>%@ collected pages were not saved. Keep them?</translation>
    </message>
    <message id="IDS_STRIP_RESTORE_INFO">
        <source>Keep puts them back in the page strip; Discard removes them.</source>
        <translation>Keep puts them back in the page strip; Discard removes them.</translation>
    </message>
    <message id="IDS_STRIP_KEEP">
        <source>Keep</source>
        <translation>Keep</translation>
    </message>
    <message id="IDS_STRIP_DISCARD">
        <source>Discard</source>
        <translation>Discard</translation>
    </message>
    <message id="IDS_STRIP_QUIT_QUESTION">
        <source>Save the collected pages before quitting?</source>
        <translation>Save the collected pages before quitting?</translation>
    </message>
    <message id="IDS_STRIP_QUIT_INFO">
        <source>Without saving, the pages are lost.</source>
        <translation>Without saving, the pages are lost.</translation>
    </message>
    <message id="IDS_STRIP_PAGE_KEPT">
        <source>The page is kept in %@ and joins the collected pages at the next start.</source>
        <translation>The page is kept in %@ and joins the collected pages at the next start.</translation>
    </message>
    <message id="IDS_STRIP_SAVE_SHORT">
        <source>Save</source>
        <translation>Save</translation>
    </message>
    <message id="IDS_SELECTDEVICE_ASKING">
        <source>Asking %@ what it can do…</source>
        <translation>Asking %@ what it can do…</translation>
    </message>
    <message id="IDS_SEARCHDEVICE_NONE_FOUND">
        <source>No scanners were found. Check that the scanner is switched on, or enter its address.</source>
        <translation>No scanners were found. Check that the scanner is switched on, or enter its address.</translation>
    </message>
    <message id="IDS_WINDOW_WIDTH">
        <source>Width</source>
        <translation>Width</translation>
    </message>
    <message id="IDS_WINDOW_HEIGHT">
        <source>Height</source>
        <translation>Height</translation>
    </message>
    <message id="IDS_WINDOW_BINDING">
        <source>Binding</source>
        <translation>Binding</translation>
    </message>
    <message id="IDS_WINDOW_RULER_UNIT">
        <source>Ruler unit</source>
        <translation>Ruler unit</translation>
    </message>
</context>
</TS>
