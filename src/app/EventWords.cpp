#include "app/EventWords.h"

#include "app/Texts.h"

namespace {

std::string ClientNumber(int slot) { return std::to_string(slot + 1); }

const char* StepWord(Status::Step step) {
  switch (step) {
    case Status::Step::kNone: return "";
    case Status::Step::kCreate: return "Anlegen";
    case Status::Step::kOpen: return "Öffnen";
    case Status::Step::kRead: return "Lesen";
    case Status::Step::kWrite: return "Schreiben";
    case Status::Step::kSync: return "Sichern";
    case Status::Step::kClose: return "Schließen";
    case Status::Step::kRename: return "Umbenennen";
    case Status::Step::kOpenFolder: return "Öffnen des Ordners";
    case Status::Step::kSyncFolder: return "Sichern des Ordners";
    case Status::Step::kSocket: return "Anlegen des Sockets";
    case Status::Step::kBind: return "Binden";
    case Status::Step::kListen: return "Lauschen";
    case Status::Step::kAccept: return "Annehmen";
    case Status::Step::kReceive: return "Empfangen";
    case Status::Step::kAllocate: return "Anlegen des Speichers";
    case Status::Step::kHash: return "Passwort-Hash";
    case Status::Step::kNoMap: return "Zugriff auf die Karte";
    case Status::Step::kBusy: return "Speichern";
    case Status::Step::kCompress: return "Komprimieren";
    case Status::Step::kNoClient: return "Zugriff auf den Client";
    case Status::Step::kFormat: return "Prüfen des Inhalts";
  }
  return "Vorgang";
}

}  // namespace

std::string FillIn(std::string_view pattern, const std::string& first, const std::string& second) {
  std::string text(pattern);
  auto replace = [&text](std::string_view marker, const std::string& value) {
    const auto at = text.find(marker);
    if (at != std::string::npos) text.replace(at, marker.size(), value);
  };
  replace("%1", first);
  replace("%2", second);
  return text;
}

std::string DescribeFailure(const Status& status) {
  if (status.ok()) return {};
  std::string text = std::string(StepWord(status.step())) + " von \"" + status.subject() + "\" fehlgeschlagen";
  const std::string system = status.SystemMessage();
  if (!system.empty()) text += ": " + system;
  return text;
}

ConsoleWords WordEvent(const ServerEvent& event) {
  ConsoleWords words;
  auto status = [&words](std::string_view text) { words.statusText = std::string(text); };
  const bool ok = event.status.ok();
  switch (event.kind) {
    case EventKind::kSocketCreated:
      status(ok ? texts::kStatusSocketCreated : texts::kStatusSocketFailed);
      words.showFields = true;
      break;
    case EventKind::kBound:
      status(ok ? texts::kStatusBound : texts::kStatusBindFailed);
      words.showFields = true;
      break;
    case EventKind::kListening:
      status(ok ? texts::kStatusListening : texts::kStatusListenFailed);
      words.showFields = true;
      break;
    case EventKind::kMapCreated:
      if (!ok) status(texts::kStatusMapAllocFailed);
      words.showFields = true;
      break;
    case EventKind::kAccepted:
      words.clientText = std::string(texts::kClientAccepted);
      words.showFields = true;
      break;
    case EventKind::kClientClosed:
      status(texts::kStatusClientClosed);
      break;
    case EventKind::kReceiveFailed:
      status(texts::kStatusReceiveFailed);
      break;
    case EventKind::kUrgentData:
      status(texts::kStatusUrgentData);
      break;
    case EventKind::kFrameStalled:
      words.statusText = FillIn(texts::kStatusFrameStalled, ClientNumber(event.slot));
      break;
    case EventKind::kSendStalled:
      words.statusText = FillIn(texts::kStatusSendStalled, ClientNumber(event.slot));
      break;
    case EventKind::kBacklogOverflow:
      words.statusText = FillIn(texts::kStatusBacklogOverflow, ClientNumber(event.slot));
      break;
    case EventKind::kKicked:
      words.statusText = FillIn(texts::kStatusKicked, ClientNumber(event.slot));
      break;
    case EventKind::kCharacterNotStored:
      status(texts::kStatusCharacterNotStored);
      break;
    // The log tells of these; the console's fields stay as they are (the
    // map commands answer with a message box of their own).
    case EventKind::kSlotsUsedUp:
    case EventKind::kLogin:
    case EventKind::kCreation:
    case EventKind::kCharacterStored:
    case EventKind::kMapSaved:
    case EventKind::kMapLoaded:
    case EventKind::kBackupSaved:
      break;
  }
  return words;
}
