<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name></name>
    <message id="IDS_MSG_SELECT_DEVICE">
        <source>No scanner is selected. Choose a scanner first.</source>
        <translation>Es ist kein Scanner ausgewählt. Wählen Sie zuerst einen Scanner.</translation>
    </message>
    <message id="IDS_MSG_SCANNER_NOT_READY">
        <source>The scanner is not ready or cannot be reached. Check that it is switched on and connected, then try again.</source>
        <translation>Der Scanner ist nicht bereit oder nicht erreichbar. Prüfen Sie, ob er eingeschaltet und verbunden ist, und versuchen Sie es erneut.</translation>
    </message>
    <message id="IDS_MSG_TIMEOUT">
        <source>The connection to the scanner failed or timed out. Check the cable or network and try again.</source>
        <translation>Die Verbindung zum Scanner ist fehlgeschlagen oder hat zu lange gedauert. Prüfen Sie Kabel oder Netzwerk und versuchen Sie es erneut.</translation>
    </message>
    <message id="IDS_MSG_PAPER_JAM">
        <source>Paper is jammed in the scanner. Remove the jammed paper and try again.</source>
        <translation>Im Scanner ist Papier gestaut. Entfernen Sie das gestaute Papier und versuchen Sie es erneut.</translation>
    </message>
    <message id="ALERT_SCAN_FLETBED_COVER_OPEN!">
        <source>The scanner cover is open. Close the cover and try again.</source>
        <translation>Die Scannerabdeckung ist offen. Schließen Sie die Abdeckung und versuchen Sie es erneut.</translation>
    </message>
    <message id="IDS_MSG_PAPER_EMPTY">
        <source>There is no paper in the document feeder. Load the pages and try again.</source>
        <translation>Im Vorlageneinzug liegt kein Papier. Legen Sie die Seiten ein und versuchen Sie es erneut.</translation>
    </message>
    <message id="IDS_MSG_DEVICE_BUSY">
        <source>The scanner is busy with another job. Wait until it has finished and try again.</source>
        <translation>Der Scanner ist mit einem anderen Auftrag beschäftigt. Warten Sie, bis er fertig ist, und versuchen Sie es erneut.</translation>
    </message>
    <message id="IDS_MSG_DEVICE_IN_USE_NETWORK">
        <source>The scanner is in use by a network client scanning through this computer. Wait until its scan has finished and try again.</source>
        <translation>Der Scanner wird gerade von einem Netzwerk-Client benutzt, der über diesen Computer scannt. Warten Sie, bis dessen Scan fertig ist, und versuchen Sie es erneut.</translation>
    </message>
    <message id="IDS_MSG_FILE_PATH_INVALID">
        <source>The output folder does not exist or cannot be written to. Choose another folder and try again.</source>
        <translation>Der Zielordner existiert nicht oder ist nicht beschreibbar. Wählen Sie einen anderen Ordner und versuchen Sie es erneut.</translation>
    </message>
    <message id="IDS_MSG_DISK_NOT_ENOUGH">
        <source>There is not enough free disk space to save the scan. Free some space and try again.</source>
        <translation>Es ist nicht genug freier Speicherplatz zum Sichern des Scans vorhanden. Geben Sie Speicherplatz frei und versuchen Sie es erneut.</translation>
    </message>
    <message id="IDS_PROGRESSDLG_TITLE">
        <source>Scanning</source>
        <translation>Scannen</translation>
    </message>
    <message id="IDS_PROGRESSDLG_INFO">
        <source>Scanning page %@</source>
        <translation>Seite %@ wird gescannt</translation>
    </message>
    <message id="IDS_PROGRESSDLG_SCANPAGES">
        <source>Scanning page %@</source>
        <translation>Seite %@ wird gescannt</translation>
    </message>
    <message id="IDS_PROGRESSDLG_CANCEL">
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message id="IDS_OK">
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message id="IDS_OUTRANGE_INCH">
        <source>Enter a value between %@ and %@ inches.</source>
        <translation>Geben Sie einen Wert zwischen %@ und %@ Zoll ein.</translation>
    </message>
    <message id="IDS_OUTRANGE_CM">
        <source>Enter a value between %@ and %@ centimetres.</source>
        <translation>Geben Sie einen Wert zwischen %@ und %@ Zentimetern ein.</translation>
    </message>
    <message id="IDS_OUTRANGE_PIXEL">
        <source>Enter a value between %@ and %@ pixels.</source>
        <translation>Geben Sie einen Wert zwischen %@ und %@ Pixeln ein.</translation>
    </message>
    <message id="IDS_SCAN_INCH">
        <source>Inches</source>
        <translation>Zoll</translation>
    </message>
    <message id="IDS_SCAN_CM">
        <source>Centimetres</source>
        <translation>Zentimeter</translation>
    </message>
    <message id="IDS_SCAN_PIXEL">
        <source>Pixels</source>
        <translation>Pixel</translation>
    </message>
    <message id="IDS_SCAN_3X5">
        <source>3 x 5 in</source>
        <translation>3 x 5 Zoll</translation>
    </message>
    <message id="IDS_SCAN_4X6">
        <source>4 x 6 in</source>
        <translation>4 x 6 Zoll</translation>
    </message>
    <message id="IDS_SCAN_5X7">
        <source>5 x 7 in</source>
        <translation>5 x 7 Zoll</translation>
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
        <translation>Visitenkarte</translation>
    </message>
    <message id="IDS_SCAN_LEGAL">
        <source>Legal</source>
        <translation>Legal</translation>
    </message>
    <message id="IDS_SCAN_USERDEFINED">
        <source>Custom</source>
        <translation>Benutzerdefiniert</translation>
    </message>
    <message id="IDS_GENERAL_REFLECT">
        <source>Flatbed</source>
        <translation>Flachbett</translation>
    </message>
    <message id="IDS_GENERAL_ADF">
        <source>Document feeder</source>
        <translation>Vorlageneinzug</translation>
    </message>
    <message id="IDS_GENERAL_BLACKWHITE">
        <source>Black and white</source>
        <translation>Schwarzweiß</translation>
    </message>
    <message id="IDS_GENERAL_GRAYSCALE">
        <source>Grayscale</source>
        <translation>Graustufen</translation>
    </message>
    <message id="IDS_GENERAL_TRUECOLOR">
        <source>Color</source>
        <translation>Farbe</translation>
    </message>
    <message id="IDS_DUPLEXMODE_TOP">
        <source>Top binding</source>
        <translation>Bindung oben</translation>
    </message>
    <message id="IDS_DUPLEXMODE_BOTTOM">
        <source>Bottom binding</source>
        <translation>Bindung unten</translation>
    </message>
    <message id="IDS_DUPLEXMODE_TOP_LAND">
        <source>Top binding, landscape</source>
        <translation>Bindung oben, Querformat</translation>
    </message>
    <message id="IDS_DUPLEXMODE_BOTTOM_LAND">
        <source>Bottom binding, landscape</source>
        <translation>Bindung unten, Querformat</translation>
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
        <translation>Text bearbeiten</translation>
    </message>
    <message id="IDS_FAXINGFILINGORCOPYING">
        <source>Faxing, filing or copying</source>
        <translation>Faxen, Ablegen oder Kopieren</translation>
    </message>
    <message id="IDS_BLACKANDWHITEPHOTO">
        <source>Black and white photo</source>
        <translation>Schwarzweißfoto</translation>
    </message>
    <message id="IDS_COLORDOCUMENTFASTER">
        <source>Color document (faster)</source>
        <translation>Farbdokument (schneller)</translation>
    </message>
    <message id="IDS_COLORDOCUMENTBETTERQUALITY">
        <source>Color document (better quality)</source>
        <translation>Farbdokument (bessere Qualität)</translation>
    </message>
    <message id="IDS_FLATBEDCUSTOM">
        <source>Custom</source>
        <translation>Benutzerdefiniert</translation>
    </message>
    <message id="IDS_ADFFASTER">
        <source>Feeder (faster)</source>
        <translation>Einzug (schneller)</translation>
    </message>
    <message id="IDS_ADFBETTER">
        <source>Feeder (better quality)</source>
        <translation>Einzug (bessere Qualität)</translation>
    </message>
    <message id="IDS_ADFGRAY">
        <source>Feeder (grayscale)</source>
        <translation>Einzug (Graustufen)</translation>
    </message>
    <message id="IDS_ADFCUSTOM">
        <source>Custom</source>
        <translation>Benutzerdefiniert</translation>
    </message>
    <message id="IDS_CANCEL">
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message id="IDS_ON">
        <source>On</source>
        <translation>Ein</translation>
    </message>
    <message id="IDS_OFF">
        <source>Off</source>
        <translation>Aus</translation>
    </message>
    <message id="IDS_ENABLE">
        <source>Enabled</source>
        <translation>Aktiviert</translation>
    </message>
    <message id="IDS_DISABLE">
        <source>Disabled</source>
        <translation>Deaktiviert</translation>
    </message>
    <message id="IDS_INCH">
        <source>Inches</source>
        <translation>Zoll</translation>
    </message>
    <message id="IDS_MM">
        <source>Millimetres</source>
        <translation>Millimeter</translation>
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
        <translation>Der Wert konnte nicht als Zahl gelesen werden.</translation>
    </message>
    <message id="CFBundleDisplayName">
        <source>RQ Scan</source>
        <translation>RQ Scan</translation>
    </message>
    <message id="IDS_SELECTDEVICE_CONNECTSCANNER">
        <source>Connect to a network scanner…</source>
        <translation>Mit einem Netzwerkscanner verbinden…</translation>
    </message>
    <message id="IDS_MSG_INVALIDIP">
        <source>The address is not a valid IPv4 or IPv6 address.</source>
        <translation>Die Adresse ist keine gültige IPv4- oder IPv6-Adresse.</translation>
    </message>
    <message id="IDS_MSG_NETDEVNOTFOUND">
        <source>No scanner answered at this address. Check the address and that the scanner is switched on.</source>
        <translation>Unter dieser Adresse hat kein Scanner geantwortet. Prüfen Sie die Adresse und ob der Scanner eingeschaltet ist.</translation>
    </message>
    <message id="IDS_INVALID_CONFIGNAME">
        <source>Enter a name for the setting.</source>
        <translation>Geben Sie einen Namen für die Einstellung ein.</translation>
    </message>
    <message id="IDS_CANNOTOVERWRITE">
        <source>A built-in setting has this name and cannot be replaced. Choose another name.</source>
        <translation>Eine vorgegebene Einstellung trägt diesen Namen und kann nicht ersetzt werden. Wählen Sie einen anderen Namen.</translation>
    </message>
    <message id="IDS_REPLACECONFIGITEM">
        <source>A setting named “%s” already exists. Do you want to replace it?</source>
        <translation>Eine Einstellung mit dem Namen „%s“ ist bereits vorhanden. Möchten Sie sie ersetzen?</translation>
    </message>
    <message id="IDS_DELETEITEMWARNNING">
        <source>Do you want to delete the setting “%s”?</source>
        <translation>Möchten Sie die Einstellung „%s“ löschen?</translation>
    </message>
    <message id="IDS_MAXCONFIGITEMS">
        <source>No more settings can be saved for this paper source. Delete a setting first.</source>
        <translation>Für diese Papierquelle können keine weiteren Einstellungen gesichert werden. Löschen Sie zuerst eine Einstellung.</translation>
    </message>
    <message id="IDS_MSG_FEEDER_FAULT">
        <source>The scanner reports a feeder fault. Check the document feeder, remove any misfed paper and try again.</source>
        <translation>Der Scanner meldet einen Fehler im Vorlageneinzug. Prüfen Sie den Einzug, entfernen Sie falsch eingezogenes Papier und versuchen Sie es erneut.</translation>
    </message>
    <message id="IDS_MSG_SCAN_FAILED">
        <source>The scan stopped because of a scanner error. Check the scanner and try again.</source>
        <translation>Der Scan wurde wegen eines Scannerfehlers abgebrochen. Prüfen Sie den Scanner und versuchen Sie es erneut.</translation>
    </message>
    <message id="IDS_MSG_PAGE_NOT_SAVED">
        <source>Page %@ could not be saved, so the scan stopped there. The pages before it were kept.</source>
        <translation>Seite %@ konnte nicht gespeichert werden, daher wurde der Scan dort beendet. Die Seiten davor wurden behalten.</translation>
    </message>
    <message id="IDS_MSG_PDF_NOT_SAVED">
        <source>The PDF file could not be saved. Check the output folder and try again.</source>
        <translation>Die PDF-Datei konnte nicht gespeichert werden. Prüfen Sie den Zielordner und versuchen Sie es erneut.</translation>
    </message>
    <message id="IDS_SELECTDEVICE_TITLE">
        <source>Choose a Scanner</source>
        <translation>Scanner auswählen</translation>
    </message>
    <message id="IDS_SELECTDEVICE_PROMPT">
        <source>Choose a scanner connected by USB, or connect to a network scanner by its address.</source>
        <translation>Wählen Sie einen per USB angeschlossenen Scanner oder verbinden Sie sich über seine Adresse mit einem Netzwerkscanner.</translation>
    </message>
    <message id="IDS_SELECTDEVICE_ADDRESS">
        <source>Address:</source>
        <translation>Adresse:</translation>
    </message>
    <message id="IDS_SELECTDEVICE_SEARCH">
        <source>Search…</source>
        <translation>Suchen…</translation>
    </message>
    <message id="IDS_SEARCHDEVICE_TITLE">
        <source>Scanners on the Network</source>
        <translation>Scanner im Netzwerk</translation>
    </message>
    <message id="IDS_SEARCHDEVICE_MODEL">
        <source>Model</source>
        <translation>Modell</translation>
    </message>
    <message id="IDS_SEARCHDEVICE_ADDRESS">
        <source>Address</source>
        <translation>Adresse</translation>
    </message>
    <message id="IDS_SEARCHDEVICE_UPDATE">
        <source>Update</source>
        <translation>Aktualisieren</translation>
    </message>
    <message id="IDS_SAVECONFIG_TITLE">
        <source>Save Setting</source>
        <translation>Einstellung speichern</translation>
    </message>
    <message id="IDS_SAVECONFIG_PROMPT">
        <source>Name of the setting:</source>
        <translation>Name der Einstellung:</translation>
    </message>
    <message id="IDS_FIT_TO_DOCUMENT">
        <source>Fit to Document</source>
        <translation>An Dokument anpassen</translation>
    </message>
    <message id="IDS_WINDOW_SCANNER">
        <source>Scanner</source>
        <translation>Scanner</translation>
    </message>
    <message id="IDS_WINDOW_NO_SCANNER">
        <source>No scanner chosen</source>
        <translation>Kein Scanner gewählt</translation>
    </message>
    <message id="IDS_WINDOW_CHOOSE_SCANNER">
        <source>Choose Scanner…</source>
        <translation>Scanner wählen…</translation>
    </message>
    <message id="IDS_WINDOW_SETTINGS">
        <source>Scan Settings</source>
        <translation>Scaneinstellungen</translation>
    </message>
    <message id="IDS_WINDOW_PAPER_SOURCE">
        <source>Paper source:</source>
        <translation>Papierquelle:</translation>
    </message>
    <message id="IDS_WINDOW_COLOR_MODE">
        <source>Color mode:</source>
        <translation>Farbmodus:</translation>
    </message>
    <message id="IDS_WINDOW_RESOLUTION">
        <source>Resolution:</source>
        <translation>Auflösung:</translation>
    </message>
    <message id="IDS_WINDOW_PAPER_SIZE">
        <source>Paper size:</source>
        <translation>Papierformat:</translation>
    </message>
    <message id="IDS_WINDOW_UNIT">
        <source>Unit:</source>
        <translation>Einheit:</translation>
    </message>
    <message id="IDS_WINDOW_SIZE">
        <source>Width × height:</source>
        <translation>Breite × Höhe:</translation>
    </message>
    <message id="IDS_WINDOW_TWO_SIDED">
        <source>Two-sided</source>
        <translation>Beidseitig</translation>
    </message>
    <message id="IDS_WINDOW_CONFIGURATIONS">
        <source>Configurations</source>
        <translation>Konfigurationen</translation>
    </message>
    <message id="IDS_WINDOW_DELETE">
        <source>Delete…</source>
        <translation>Löschen…</translation>
    </message>
    <message id="IDS_WINDOW_SAVE">
        <source>Save…</source>
        <translation>Sichern…</translation>
    </message>
    <message id="IDS_WINDOW_OUTPUT_FILES">
        <source>Output Files</source>
        <translation>Ausgabedateien</translation>
    </message>
    <message id="IDS_WINDOW_FOLDER">
        <source>Folder:</source>
        <translation>Ordner:</translation>
    </message>
    <message id="IDS_WINDOW_CHOOSE_FOLDER">
        <source>Choose…</source>
        <translation>Auswählen…</translation>
    </message>
    <message id="IDS_WINDOW_PREFIX">
        <source>Name prefix:</source>
        <translation>Namenspräfix:</translation>
    </message>
    <message id="IDS_WINDOW_FILE_TYPE">
        <source>File type:</source>
        <translation>Dateityp:</translation>
    </message>
    <message id="IDS_WINDOW_SEARCHABLE_TEXT">
        <source>Searchable text (OCR)</source>
        <translation>Durchsuchbarer Text (OCR)</translation>
    </message>
    <message id="IDS_WINDOW_OCR_LANGUAGE">
        <source>Text language</source>
        <translation>Textsprache</translation>
    </message>
    <message id="IDS_WINDOW_CLEAR_PREVIEW">
        <source>Clear Preview</source>
        <translation>Vorschau löschen</translation>
    </message>
    <message id="IDS_WINDOW_PREVIEW">
        <source>Preview</source>
        <translation>Vorschau</translation>
    </message>
    <message id="IDS_WINDOW_EXIT">
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
    <message id="IDS_WINDOW_SCAN">
        <source>Scan</source>
        <translation>Scannen</translation>
    </message>
    <message id="IDS_PROGRESSDLG_CANCELLING">
        <source>Cancelling…</source>
        <translation>Wird abgebrochen…</translation>
    </message>
    <message id="IDS_PROGRESSDLG_RECOGNISING">
        <source>Recognising text: page %@ of %@</source>
        <translation>Texterkennung: Seite %@ von %@</translation>
    </message>
    <message id="IDS_STATUS_SAVED_PAGE">
        <source>Saved 1 page to %@</source>
        <translation>1 Seite gespeichert unter %@</translation>
    </message>
    <message id="IDS_STATUS_SAVED_PAGES">
        <source>Saved %@ pages to %@</source>
        <translation>%@ Seiten gespeichert unter %@</translation>
    </message>
    <message id="IDS_STATUS_PAGES_WITHOUT_TEXT">
        <source>Without searchable text: page %@.</source>
        <translation>Ohne durchsuchbaren Text: Seite %@.</translation>
    </message>
    <message id="IDS_OPEN_FOLDER">
        <source>Open Folder</source>
        <translation>Ordner öffnen</translation>
    </message>
    <message id="IDS_STRIP_COLLECT">
        <source>Collect pages into one document</source>
        <translation>Zu einem Dokument sammeln</translation>
    </message>
    <message id="IDS_STRIP_PAGES_TITLE">
        <source>Document pages</source>
        <translation>Dokumentseiten</translation>
    </message>
    <message id="IDS_STRIP_TURN_LEFT">
        <source>Turn Left</source>
        <translation>Links drehen</translation>
    </message>
    <message id="IDS_STRIP_TURN_RIGHT">
        <source>Turn Right</source>
        <translation>Rechts drehen</translation>
    </message>
    <message id="IDS_STRIP_TURN_HALF">
        <source>Turn 180°</source>
        <translation>Um 180° drehen</translation>
    </message>
    <message id="IDS_STRIP_REMOVE">
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message id="IDS_STRIP_UNDO">
        <source>Undo Remove</source>
        <translation>Rückgängig</translation>
    </message>
    <message id="IDS_STRIP_CLEAR">
        <source>Clear</source>
        <translation>Leeren</translation>
    </message>
    <message id="IDS_STRIP_SAVE">
        <source>Save Document…</source>
        <translation>Dokument speichern…</translation>
    </message>
    <message id="IDS_STRIP_SUMMARY_ONE">
        <source>1 page, %@</source>
        <translation>1 Seite, %@</translation>
    </message>
    <message id="IDS_STRIP_SUMMARY">
        <source>%@ pages, %@</source>
        <translation>%@ Seiten, %@</translation>
    </message>
    <message id="IDS_STRIP_CLEAR_QUESTION">
        <source>Remove all collected pages?</source>
        <translation>Alle gesammelten Seiten entfernen?</translation>
    </message>
    <message id="IDS_STRIP_CLEAR_INFO">
        <source>The pages have not been saved. This cannot be undone.</source>
        <translation>Die Seiten wurden nicht gespeichert. Das lässt sich nicht rückgängig machen.</translation>
    </message>
    <message id="IDS_STRIP_FAILED">
        <source>The collected pages could not be changed.</source>
        <translation>Die gesammelten Seiten konnten nicht geändert werden.</translation>
    </message>
    <message id="IDS_STRIP_SAVING">
        <source>Saving the document…</source>
        <translation>Dokument wird gespeichert…</translation>
    </message>
    <message id="IDS_STRIP_SAVE_FAILED">
        <source>The document could not be saved. The collected pages are kept.</source>
        <translation>Das Dokument konnte nicht gespeichert werden. Die gesammelten Seiten bleiben erhalten.</translation>
    </message>
    <message id="IDS_STRIP_RESTORE_QUESTION">
        <source>%@ collected pages were not saved. Keep them?</source>
        <translation>%@ gesammelte Seiten wurden nicht gespeichert. Behalten?</translation>
    </message>
    <message id="IDS_STRIP_RESTORE_INFO">
        <source>Keep puts them back in the page strip; Discard removes them.</source>
        <translation>„Behalten“ legt sie zurück in die Seitenleiste, „Verwerfen“ entfernt sie.</translation>
    </message>
    <message id="IDS_STRIP_KEEP">
        <source>Keep</source>
        <translation>Behalten</translation>
    </message>
    <message id="IDS_STRIP_DISCARD">
        <source>Discard</source>
        <translation>Verwerfen</translation>
    </message>
    <message id="IDS_STRIP_QUIT_QUESTION">
        <source>Save the collected pages before quitting?</source>
        <translation>Die gesammelten Seiten vor dem Beenden speichern?</translation>
    </message>
    <message id="IDS_STRIP_QUIT_INFO">
        <source>Without saving, the pages are lost.</source>
        <translation>Ohne Speichern gehen die Seiten verloren.</translation>
    </message>
    <message id="IDS_STRIP_PAGE_KEPT">
        <source>The page is kept in %@ and joins the collected pages at the next start.</source>
        <translation>Die Seite bleibt in %@ und kommt beim nächsten Start zu den gesammelten Seiten.</translation>
    </message>
    <message id="IDS_STRIP_SAVE_SHORT">
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message id="IDS_SELECTDEVICE_ASKING">
        <source>Asking %@ what it can do…</source>
        <translation>%@ wird nach seinen Fähigkeiten gefragt…</translation>
    </message>
    <message id="IDS_SEARCHDEVICE_NONE_FOUND">
        <source>No scanners were found. Check that the scanner is switched on, or enter its address.</source>
        <translation>Es wurden keine Scanner gefunden. Prüfen Sie, ob der Scanner eingeschaltet ist, oder geben Sie seine Adresse ein.</translation>
    </message>
    <message id="IDS_WINDOW_WIDTH">
        <source>Width</source>
        <translation>Breite</translation>
    </message>
    <message id="IDS_WINDOW_HEIGHT">
        <source>Height</source>
        <translation>Höhe</translation>
    </message>
    <message id="IDS_WINDOW_BINDING">
        <source>Binding</source>
        <translation>Bindung</translation>
    </message>
    <message id="IDS_WINDOW_RULER_UNIT">
        <source>Ruler unit</source>
        <translation>Lineal-Einheit</translation>
    </message>
</context>
</TS>
