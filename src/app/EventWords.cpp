/*
 * Chooses the operator's console texts for server events and failed statuses. WordEvent maps each
 * event kind to a ConsoleWords whose optional status and client texts come from the Texts.h
 * constants. FillIn puts client numbers, addresses or refusal words into those patterns, and
 * DescribeFailure builds a sentence from a Status's step word, subject and system message. Kinds
 * the console leaves alone yield a ConsoleWords with nothing set.
 */
#include "app/EventWords.h"

#include "app/Texts.h"

namespace {

// Slots count from 0 but the operator counts clients from 1: slot 0 becomes "1".
std::string ClientNumber(int slot) { return std::to_string(slot + 1); }

// kNone gives an empty word, so a refusal without a reason fills %2 with nothing.
std::string_view RefusalWord(Refusal refusal) {
  switch (refusal) {
    case Refusal::kNone: return {};
    case Refusal::kUnknownName: return texts::kRefusalUnknownName;
    case Refusal::kWrongPassword: return texts::kRefusalWrongPassword;
    case Refusal::kThrottled: return texts::kRefusalThrottled;
    case Refusal::kBusy: return texts::kRefusalBusy;
    case Refusal::kNameTaken: return texts::kRefusalNameTaken;
    case Refusal::kNoAccounts: return texts::kRefusalNoAccounts;
  }
  return {};
}

// Each step gets its word from Texts.h; kNone gives an empty word and a value outside the
// enumerators gives kStepUnknown.
std::string_view StepWord(Status::Step step) {
  switch (step) {
    case Status::Step::kNone: return {};
    case Status::Step::kCreate: return texts::kStepCreate;
    case Status::Step::kOpen: return texts::kStepOpen;
    case Status::Step::kRead: return texts::kStepRead;
    case Status::Step::kWrite: return texts::kStepWrite;
    case Status::Step::kSync: return texts::kStepSync;
    case Status::Step::kClose: return texts::kStepClose;
    case Status::Step::kRename: return texts::kStepRename;
    case Status::Step::kOpenFolder: return texts::kStepOpenFolder;
    case Status::Step::kSyncFolder: return texts::kStepSyncFolder;
    case Status::Step::kSocket: return texts::kStepSocket;
    case Status::Step::kBind: return texts::kStepBind;
    case Status::Step::kListen: return texts::kStepListen;
    case Status::Step::kAccept: return texts::kStepAccept;
    case Status::Step::kReceive: return texts::kStepReceive;
    case Status::Step::kAllocate: return texts::kStepAllocate;
    case Status::Step::kHash: return texts::kStepHash;
    case Status::Step::kNoMap: return texts::kStepNoMap;
    case Status::Step::kBusy: return texts::kStepBusy;
    case Status::Step::kCompress: return texts::kStepCompress;
    case Status::Step::kNoClient: return texts::kStepNoClient;
    case Status::Step::kFormat: return texts::kStepFormat;
    case Status::Step::kLock: return texts::kStepLock;
    case Status::Step::kStat: return texts::kStepStat;
    case Status::Step::kUnlink: return texts::kStepUnlink;
    case Status::Step::kChmod: return texts::kStepChmod;
    case Status::Step::kAddress: return texts::kStepAddress;
    case Status::Step::kConnect: return texts::kStepConnect;
    case Status::Step::kFork: return texts::kStepFork;
    case Status::Step::kPipe: return texts::kStepPipe;
  }
  return texts::kStepUnknown;
}

}  // namespace

// Only the first occurrence of each marker is replaced, %1 before %2, and a pattern lacking a
// marker is returned unchanged for it: "Client %1: %2" with "3" and "busy" gives "Client 3: busy".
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
  // The step's word fills %1 and the status's subject, such as a file name, fills %2.
  std::string text = FillIn(texts::kFailureSentence, std::string(StepWord(status.step())), status.subject());
  const std::string system = status.SystemMessage();
  // The separator and system text are added only when the status carries a system message, so a
  // failure without one ends after the subject.
  if (!system.empty()) text += std::string(texts::kFailureSystemSeparator) + system;
  return text;
}

ConsoleWords WordEvent(const ServerEvent& event) {
  // Starts with nothing replaced and showFields false, which is what the silent kinds return.
  ConsoleWords words;
  auto status = [&words](std::string_view text) { words.statusText = std::string(text); };
  const bool ok = event.status.ok();
  switch (event.kind) {
    case EventKind::kSocketCreated:
      // Socket, bind and listen show the fields at once whether they worked or not.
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
      // A map that was created leaves the status text as it was, yet the fields still come on
      // screen.
      if (!ok) status(texts::kStatusMapAllocFailed);
      words.showFields = true;
      break;
    case EventKind::kAccepted:
      // An accepted client changes the client text, not the status text.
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
    case EventKind::kAcceptRefused:
      // The refused address comes from event.text.
      words.statusText = FillIn(texts::kStatusAcceptRefused, event.text);
      break;
    case EventKind::kCharacterNotStored:
      status(texts::kStatusCharacterNotStored);
      break;
    case EventKind::kLoginTimeout:
      words.statusText = FillIn(texts::kStatusLoginTimeout, ClientNumber(event.slot));
      break;
    case EventKind::kLoginRefused:
      words.statusText =
          FillIn(texts::kStatusLoginRefused, ClientNumber(event.slot), std::string(RefusalWord(event.refusal)));
      break;
    case EventKind::kCreateRefused:
      words.statusText =
          FillIn(texts::kStatusCreateRefused, ClientNumber(event.slot), std::string(RefusalWord(event.refusal)));
      break;
    case EventKind::kAccountsLoaded:
      // A failed accounts load shows its fixed text followed by the failure sentence; a successful
      // one changes nothing.
      if (!ok) words.statusText = std::string(texts::kStatusAccountsFailed) + DescribeFailure(event.status);
      break;
    case EventKind::kTornRecordSetAside:
      // When setting the torn record aside worked, event.text fills the pattern; when it failed,
      // only the failure sentence is shown.
      words.statusText = ok ? FillIn(texts::kStatusTornRecord, event.text) : DescribeFailure(event.status);
      break;
    case EventKind::kDamagedRecord:
      // The offset is written as a plain decimal number.
      words.statusText = FillIn(texts::kStatusDamagedRecord, std::to_string(event.offset));
      break;
    // The log tells of these; the console's fields stay as they are (the
    // map commands answer with a message box of their own).
    case EventKind::kSlotsFull:
    case EventKind::kSlotsRenewed:  // only the unattended server renews slots
    case EventKind::kLogin:
    case EventKind::kCreation:
    case EventKind::kCharacterStored:
    case EventKind::kMapSaved:
    case EventKind::kMapLoaded:
    case EventKind::kBackupSaved:
    case EventKind::kCharacterFileNarrowed:
    case EventKind::kDuplicateNames:
    case EventKind::kPasswordChanged:  // only the unattended server's operator changes one
      break;
  }
  return words;
}
