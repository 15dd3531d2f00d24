// Texts.h: every text the operator console shows, in one place. They are the
// system's own German (and a few English) texts and appear exactly as written
// here, UTF-8 encoded. Front ends and the console logic use these constants
// and never spell a text of their own.
#pragma once

#include <string_view>

namespace texts {

// ---- The console window -----------------------------------------------------
inline constexpr std::string_view kConsoleCaption = "Experimental Quellmoor Server Emulator";
inline constexpr std::string_view kOk = "OK";
inline constexpr std::string_view kCancel = "Abbrechen";
inline constexpr std::string_view kAddressLabel = "IP Nummer:";
inline constexpr std::string_view kSwitchOn = "Einschalten";
inline constexpr std::string_view kStatusLabel = "Status:";
inline constexpr std::string_view kPortLabel = "Portnummer";
inline constexpr std::string_view kClientLabel = "Client con.";
inline constexpr std::string_view kClock = "Starte!!!!";
inline constexpr std::string_view kWelcome = "Message of the Day schreiben";
inline constexpr std::string_view kSaveMap = "Save map";
inline constexpr std::string_view kLoadMap = "Load Map";

// Names that a screen reader announces for the fields without a label of
// their own (the buttons announce their text).
inline constexpr std::string_view kAccessibleOctet1 = "IP Nummer 1";
inline constexpr std::string_view kAccessibleOctet2 = "IP Nummer 2";
inline constexpr std::string_view kAccessibleOctet3 = "IP Nummer 3";
inline constexpr std::string_view kAccessibleOctet4 = "IP Nummer 4";
inline constexpr std::string_view kAccessiblePort = "Portnummer";
inline constexpr std::string_view kAccessibleAddress = "Adresse";
inline constexpr std::string_view kAccessibleStatus = "Status";
inline constexpr std::string_view kAccessibleClient = "Client con.";

// Text 101: the console menu's entry for the about box ("&" marks the access key).
inline constexpr std::string_view kAboutEntry = "Inf&o über brunnmark...";
// Text 103: the socket layer could not be started when the application began.
inline constexpr std::string_view kSocketLayerInitFailed = "Fehler beim Initialisieren der Windows-Sockets.";

// ---- Status texts of the opening ---------------------------------------------
inline constexpr std::string_view kStatusSocketLayerStarted = "WSAStartup erfolgreich durchgeführt!";
inline constexpr std::string_view kStatusSocketLayerFailed = "WSAStartup Fehler!";

// ---- Status and client texts of the server's events ---------------------------------
inline constexpr std::string_view kStatusSocketCreated = "Socket erstellt!";
inline constexpr std::string_view kStatusSocketFailed = "Socket net erstellt";
inline constexpr std::string_view kStatusBound = "Bind hat gefuntzt!";
inline constexpr std::string_view kStatusBindFailed = "Bind fehlgeschlagen!";
inline constexpr std::string_view kStatusListening = "Heyo listen ist eingeschaltet!";
inline constexpr std::string_view kStatusListenFailed = "GRMBL listen hat net funktioniert!";
inline constexpr std::string_view kStatusMapAllocFailed = "Malloc() fehlgeschlagen!";
inline constexpr std::string_view kClientAccepted = "YES!";
inline constexpr std::string_view kStatusClientClosed = "Connection von Client beendet!";
inline constexpr std::string_view kStatusReceiveFailed = "recv() fehlgeschlagen !";
inline constexpr std::string_view kStatusUrgentData = "Voll krass Kacke beim recv()en gebaut!";
// The server's own give-up texts, short enough for the status field; %1 is
// the client's number (slot + 1).
inline constexpr std::string_view kStatusFrameStalled = "Client %1 hängt: getrennt!";
inline constexpr std::string_view kStatusSendStalled = "Client %1 liest nicht: getrennt!";
inline constexpr std::string_view kStatusBacklogOverflow = "Client %1 überlastet: getrennt!";
inline constexpr std::string_view kStatusKicked = "Client %1 vom Betreiber getrennt!";
// %1 is the peer's address.
inline constexpr std::string_view kStatusAcceptRefused = "Verbindung von %1 abgewiesen: zu viele von dieser Adresse!";
inline constexpr std::string_view kStatusCharacterNotStored = "Spieler nicht gespeichert!";
// "Einschalten" refused: another server (process %1) holds the working
// folder, whose Server.map and Spieler.dat it writes.
inline constexpr std::string_view kStatusDataDirInUse = "Ordner schon von Server %1 belegt: nicht eingeschaltet!";
inline constexpr std::string_view kStatusDataDirInUseUnknown = "Ordner schon von anderem Server belegt: nicht eingeschaltet!";
// "Einschalten" refused because the folder's lock could not be taken at all;
// the description of the failed step (DescribeFailure) follows.
inline constexpr std::string_view kStatusDataDirLockFailed = "Nicht eingeschaltet: ";
inline constexpr std::string_view kStatusLoginTimeout = "Client %1 meldet sich nicht an: getrennt!";
// A refused login or creation: %1 the client's number, %2 the reason below.
inline constexpr std::string_view kStatusLoginRefused = "Anmeldung von Client %1 abgewiesen: %2";
inline constexpr std::string_view kStatusCreateRefused = "Neuer Spieler von Client %1 abgewiesen: %2";
inline constexpr std::string_view kRefusalUnknownName = "Name unbekannt";
inline constexpr std::string_view kRefusalWrongPassword = "Passwort falsch";
inline constexpr std::string_view kRefusalThrottled = "zu viele Versuche";
inline constexpr std::string_view kRefusalBusy = "Server beschäftigt";
inline constexpr std::string_view kRefusalNameTaken = "Name schon vergeben";
inline constexpr std::string_view kRefusalNoAccounts = "Spieler.dat nicht lesbar";
// The character file at switch-on.
inline constexpr std::string_view kStatusAccountsFailed = "Spieler.dat nicht lesbar, keine Anmeldung möglich! ";
inline constexpr std::string_view kStatusTornRecord = "Spieler.dat: abgerissener Eintrag beiseitegelegt in %1";
inline constexpr std::string_view kStatusDamagedRecord = "Spieler.dat: kaputter Eintrag bei Byte %1 übersprungen";

// ---- A failed step ------------------------------------------------------------------
// DescribeFailure's sentence: %1 is the step's word below, %2 the file, folder
// or address it failed on; ": " and the system's own text follow when there is one.
inline constexpr std::string_view kFailureSentence = "%1 von \"%2\" fehlgeschlagen";
inline constexpr std::string_view kFailureSystemSeparator = ": ";
// The word of each Status::Step (EventWords.cpp picks one per step).
inline constexpr std::string_view kStepCreate = "Anlegen";
inline constexpr std::string_view kStepOpen = "Öffnen";
inline constexpr std::string_view kStepRead = "Lesen";
inline constexpr std::string_view kStepWrite = "Schreiben";
inline constexpr std::string_view kStepSync = "Sichern";
inline constexpr std::string_view kStepClose = "Schließen";
inline constexpr std::string_view kStepRename = "Umbenennen";
inline constexpr std::string_view kStepOpenFolder = "Öffnen des Ordners";
inline constexpr std::string_view kStepSyncFolder = "Sichern des Ordners";
inline constexpr std::string_view kStepSocket = "Anlegen des Sockets";
inline constexpr std::string_view kStepBind = "Binden";
inline constexpr std::string_view kStepListen = "Lauschen";
inline constexpr std::string_view kStepAccept = "Annehmen";
inline constexpr std::string_view kStepReceive = "Empfangen";
inline constexpr std::string_view kStepAllocate = "Anlegen des Speichers";
inline constexpr std::string_view kStepHash = "Passwort-Hash";
inline constexpr std::string_view kStepNoMap = "Zugriff auf die Karte";
inline constexpr std::string_view kStepBusy = "Speichern";
inline constexpr std::string_view kStepCompress = "Komprimieren";
inline constexpr std::string_view kStepNoClient = "Zugriff auf den Client";
inline constexpr std::string_view kStepFormat = "Prüfen des Inhalts";
inline constexpr std::string_view kStepLock = "Sperren";
inline constexpr std::string_view kStepStat = "Prüfen des Pfads";
inline constexpr std::string_view kStepUnlink = "Löschen";
inline constexpr std::string_view kStepChmod = "Setzen der Rechte";
inline constexpr std::string_view kStepAddress = "Lesen der Adresse";
inline constexpr std::string_view kStepConnect = "Verbinden";
inline constexpr std::string_view kStepFork = "Starten des Kindprozesses";
inline constexpr std::string_view kStepPipe = "Anlegen der Pipe";
// For a value outside Status::Step, which only a corrupted Status could hold.
inline constexpr std::string_view kStepUnknown = "Vorgang";

// ---- Field validation -----------------------------------------------------------
inline constexpr std::string_view kNotAnInteger = "Geben Sie bitte eine ganze Zahl ein.";
// %1 and %2 are replaced by the lowest and the highest valid value.
inline constexpr std::string_view kIntegerOutOfRange = "Geben Sie bitte eine ganze Zahl zwischen %1 und %2 ein.";

// ---- The about box ---------------------------------------------------------------
inline constexpr std::string_view kAboutCaption = "Server Emulator Info";
inline constexpr std::string_view kAboutText = "Quellmoor Offline v0.1";
inline constexpr std::string_view kAccessibleAboutIcon = "Icon";

// ---- The welcome-message editor ------------------------------------------------------
inline constexpr std::string_view kWelcomeCaption = "Welcome Message";
inline constexpr std::string_view kWelcomeDefaultText = "Quellmoor Offline Server Emulator v0.1";

// ---- Map save and load -----------------------------------------------------------------
inline constexpr std::string_view kNotificationCaption = "Server Notification";
inline constexpr std::string_view kMapSaved = "Server map save complete.";
inline constexpr std::string_view kMapLoaded = "Server map load complete.";
// No map exists before the first switch-on: say what to do instead.
inline constexpr std::string_view kNoMapToSave =
    "Es gibt noch keine Karte zum Speichern. Drücken Sie bitte zuerst \"Einschalten\".";
inline constexpr std::string_view kNoMapToLoad =
    "Es gibt noch keine Karte, in die geladen werden kann. Drücken Sie bitte zuerst \"Einschalten\".";
// Followed by the description of the failed step (DescribeFailure).
inline constexpr std::string_view kMapSaveFailed = "Die Karte wurde nicht gespeichert: ";
inline constexpr std::string_view kMapLoadFailed = "Die Karte wurde nicht geladen: ";
// "Save map" or "Load Map" while a save is still being written: nothing starts.
inline constexpr std::string_view kMapSaveBusy =
    "Die Karte wird noch gespeichert. Bitte warten Sie, bis das Speichern fertig ist.";

// ---- Front ends -------------------------------------------------------------------
// One line on standard error when a console cannot open at all.
inline constexpr std::string_view kTtyNeedsTerminal =
    "quellmoor-server-tty: standard input and output must be a terminal; "
    "start it in a terminal window or over ssh -t";
// The terminal console's only line while its terminal is smaller than it
// needs: %1 the size it needs, %2 the size it has ("80x24").
inline constexpr std::string_view kTerminalTooSmall = "Terminal zu klein: %1 Zeichen nötig (jetzt %2)";
// The desktop console's line: kNoDisplayStart, the reason, kNoDisplayEnd.
inline constexpr std::string_view kNoDisplayStart = "quellmoor-server: no display to open: ";
inline constexpr std::string_view kNoDisplayEnd = "; the desktop console cannot open here";
inline constexpr std::string_view kNoDisplayNamed = "neither DISPLAY nor WAYLAND_DISPLAY is set";
inline constexpr std::string_view kNoWaylandPlatform = "DISPLAY is not set and Qt has no Wayland platform here";
// Followed by the display's name in quotes.
inline constexpr std::string_view kCannotConnectX = "cannot connect to the X display ";

}  // namespace texts
