#include "app/CServerDlg.h"

#include <optional>
#include <string_view>
#include <utility>

#include <charconv>

#include "app/EventWords.h"
#include "app/Texts.h"
#include "app/WelcomeMessage.h"
#include "app/SocketLayer.h"
#include "base/FileOps.h"

namespace {

// A field's text read as a decimal integer: blanks and tabs around it, one
// optional sign, at least one digit and nothing else. A value that does not
// fit 32 bits is no integer either.
std::optional<std::int32_t> ParseInteger(std::string_view text) {
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  // from_chars takes a '-' but no '+'.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string RangeWarning(std::int32_t low, std::int32_t high) {
  return FillIn(texts::kIntegerOutOfRange, std::to_string(low), std::to_string(high));
}

constexpr std::int32_t kOctetMin = 0;
constexpr std::int32_t kOctetMax = 255;
constexpr std::int32_t kPortMin = 0;
constexpr std::int32_t kPortMax = 30000;

}  // namespace

CServerDlg::CServerDlg(ConsoleView& view, ServerFiles files)
    : view_(view), server_(std::move(files)), clock_(view) {
  server_.SetEventSink(this);
}

CServerDlg::~CServerDlg() { server_.SetEventSink(nullptr); }

void CServerDlg::OnServerEvent(const ServerEvent& event) {
  const ConsoleWords words = WordEvent(event);
  if (words.statusText) statusText_ = *words.statusText;
  if (words.clientText) clientText_ = *words.clientText;
  // A switch-on step that failed releases the socket layer, as the console
  // always did; with POSIX sockets that does nothing.
  const bool listenerStep = event.kind == EventKind::kSocketCreated || event.kind == EventKind::kBound ||
                            event.kind == EventKind::kListening;
  if (listenerStep && !event.status.ok()) ReleaseSocketLayer();
  if (words.showFields) ShowFields();
  // The outcome of the operator's "Save map" is shown once the tick that
  // found it is over.
  if (event.kind == EventKind::kMapSaved && mapSaveAsked_) {
    mapSaveAsked_ = false;
    finishedSave_ = event.status;
  }
  if (log_) log_->OnServerEvent(event);
}

void CServerDlg::OnInitDialog() {
  ShowFields();
  // The socket layer is started a second time here, as the console always
  // did; only the status text depends on the outcome.
  statusText_ = std::string(StartSocketLayer() ? texts::kStatusSocketLayerStarted : texts::kStatusSocketLayerFailed);
  ShowFields();
  view_.FocusControl(kIdOk);
}

void CServerDlg::ShowFields() {
  view_.SetFieldText(kIdOctet1, std::to_string(octets_[0]));
  view_.SetFieldText(kIdOctet2, std::to_string(octets_[1]));
  view_.SetFieldText(kIdOctet3, std::to_string(octets_[2]));
  view_.SetFieldText(kIdOctet4, std::to_string(octets_[3]));
  view_.SetFieldText(kIdAddressText, addressText_);
  view_.SetFieldText(kIdStatusText, statusText_);
  view_.SetFieldText(kIdPort, std::to_string(port_));
  view_.SetFieldText(kIdClientText, clientText_);
}

bool CServerDlg::TakeFields() {
  // Reads one integer field into `member`. A text that is no integer leaves
  // the member alone; a number outside the range is stored all the same.
  auto takeInteger = [this](int id, std::int32_t& member, std::int32_t low, std::int32_t high) {
    const auto value = ParseInteger(view_.FieldText(id));
    if (!value) {
      view_.ShowMessage(std::string(texts::kConsoleCaption), std::string(texts::kNotAnInteger), MessageKind::kWarning);
      view_.FocusControl(id);
      return false;
    }
    member = *value;
    if (member < low || member > high) {
      view_.ShowMessage(std::string(texts::kConsoleCaption), RangeWarning(low, high), MessageKind::kWarning);
      view_.FocusControl(id);
      return false;
    }
    return true;
  };

  if (!takeInteger(kIdOctet1, octets_[0], kOctetMin, kOctetMax)) return false;
  if (!takeInteger(kIdOctet2, octets_[1], kOctetMin, kOctetMax)) return false;
  if (!takeInteger(kIdOctet3, octets_[2], kOctetMin, kOctetMax)) return false;
  if (!takeInteger(kIdOctet4, octets_[3], kOctetMin, kOctetMax)) return false;
  addressText_ = view_.FieldText(kIdAddressText);
  statusText_ = view_.FieldText(kIdStatusText);
  if (!takeInteger(kIdPort, port_, kPortMin, kPortMax)) return false;
  clientText_ = view_.FieldText(kIdClientText);
  return true;
}

void CServerDlg::OnOk() {
  if (!TakeFields()) return;
  FinishBeforeClosing();
  view_.CloseConsole(ConsoleResult::kOk);
}

void CServerDlg::OnCancel() {
  FinishBeforeClosing();
  view_.CloseConsole(ConsoleResult::kCancel);
}

void CServerDlg::FinishBeforeClosing() {
  server_.FinishBackgroundWork();
  ShowFinishedMapSave();
}

void CServerDlg::SwitchOn() {
  clock_.ClearMark();
  // A failing field has shown its warning; switching on goes on with the
  // members as they stand.
  (void)TakeFields();
  addressText_ = std::to_string(octets_[0]) + "." + std::to_string(octets_[1]) + "." +
                 std::to_string(octets_[2]) + "." + std::to_string(octets_[3]);
  ShowFields();
  // One server per folder: nothing is switched on beside another server
  // that saves to the same Server.map and Spieler.dat.
  if (!LockDataDir()) return;
  // Socket, bind, listen and the fresh map, each with its status text.
  server_.SwitchOn(addressText_, port_);
}

bool CServerDlg::LockDataDir() {
  if (dataLock_.held()) return true;
  long holder = 0;
  const Status locked = dataLock_.Acquire(DirectoryOf(server_.files().mapFile), &holder);
  if (locked.ok()) return true;
  if (locked.step() == Status::Step::kLock && locked.errorCode() == 0) {
    statusText_ = holder > 0 ? FillIn(texts::kStatusDataDirInUse, std::to_string(holder), {})
                             : std::string(texts::kStatusDataDirInUseUnknown);
  } else {
    statusText_ = std::string(texts::kStatusDataDirLockFailed) + DescribeFailure(locked);
  }
  ShowFields();
  return false;
}

void CServerDlg::ToggleClock() { clock_.ToggleClock(); }

void CServerDlg::OnTick() {
  server_.OnTick();
  ShowFinishedMapSave();
}

void CServerDlg::EditWelcomeMessage() {
  // Whatever way the editor is left other than OK clears the stored message.
  const auto text = view_.RunWelcomeEditor(std::string(texts::kWelcomeDefaultText));
  server_.SetWelcomePacket(text ? BuildWelcomePacket(*text) : PacketString{});
}

void CServerDlg::ReportMapResult(const Status& result, std::string_view done, std::string_view noMap,
                                 std::string_view failed) {
  if (result.ok()) {
    view_.ShowMessage(std::string(texts::kNotificationCaption), std::string(done), MessageKind::kPlain);
  } else if (result.step() == Status::Step::kNoMap) {
    view_.ShowMessage(std::string(texts::kNotificationCaption), std::string(noMap), MessageKind::kWarning);
  } else if (result.step() == Status::Step::kBusy) {
    // A save is still being written; its own box follows when it is done.
    view_.ShowMessage(std::string(texts::kNotificationCaption), std::string(texts::kMapSaveBusy),
                      MessageKind::kWarning);
  } else {
    view_.ShowMessage(std::string(texts::kNotificationCaption), std::string(failed) + DescribeFailure(result),
                      MessageKind::kWarning);
  }
}

void CServerDlg::OnSaveMap() {
  // The map is written beside the game; the outcome is shown when it
  // arrives on a later tick.
  const Status started = server_.StartMapSave();
  if (started.ok()) {
    mapSaveAsked_ = true;
  } else {
    ReportMapResult(started, texts::kMapSaved, texts::kNoMapToSave, texts::kMapSaveFailed);
  }
}

void CServerDlg::ShowFinishedMapSave() {
  if (!finishedSave_) return;
  const Status outcome = std::move(*finishedSave_);
  finishedSave_.reset();
  ReportMapResult(outcome, texts::kMapSaved, texts::kNoMapToSave, texts::kMapSaveFailed);
}

void CServerDlg::OnLoadMap() {
  ReportMapResult(server_.LoadMap(), texts::kMapLoaded, texts::kNoMapToLoad, texts::kMapLoadFailed);
}

void CServerDlg::OnAbout() { view_.RunAboutBox(); }
