// ConsoleLayout: the console window's controls in tab order, with their
// numbers, kinds, texts and places in dialog units. The window is built from
// this table, and the layout tests read it too.
#pragma once

#include <array>
#include <string_view>

#include "app/ConsoleView.h"
#include "app/Texts.h"

inline constexpr int kConsoleWidthDlu = 320;
inline constexpr int kConsoleHeightDlu = 200;
inline constexpr int kNoControlId = -1;  // labels have no number

enum class ControlKind {
  kDefaultButton,
  kButton,
  kLabel,
  kEdit,                  // with border
  kReadOnlyEdit,          // with border
  kReadOnlyEditNoBorder,
};

struct ControlSpec {
  int id;
  ControlKind kind;
  std::string_view text;            // a button's or label's text
  std::string_view accessibleName;  // for fields; buttons and labels use their text
  int x, y, width, height;          // dialog units
};

inline constexpr std::array<ControlSpec, 19> kConsoleControls{{
    {kIdOk, ControlKind::kDefaultButton, texts::kOk, {}, 260, 7, 50, 14},
    {kIdCancel, ControlKind::kButton, texts::kCancel, {}, 260, 23, 50, 14},
    {kNoControlId, ControlKind::kLabel, texts::kAddressLabel, {}, 15, 20, 40, 8},
    {kIdOctet1, ControlKind::kEdit, {}, texts::kAccessibleOctet1, 15, 40, 23, 14},
    {kIdOctet2, ControlKind::kEdit, {}, texts::kAccessibleOctet2, 45, 40, 23, 14},
    {kIdOctet3, ControlKind::kEdit, {}, texts::kAccessibleOctet3, 75, 40, 23, 14},
    {kIdOctet4, ControlKind::kEdit, {}, texts::kAccessibleOctet4, 105, 40, 23, 14},
    {kIdSwitchOn, ControlKind::kButton, texts::kSwitchOn, {}, 165, 30, 50, 15},
    {kIdAddressText, ControlKind::kReadOnlyEditNoBorder, {}, texts::kAccessibleAddress, 55, 20, 65, 12},
    {kIdStatusText, ControlKind::kReadOnlyEditNoBorder, {}, texts::kAccessibleStatus, 7, 171, 125, 12},
    {kNoControlId, ControlKind::kLabel, texts::kStatusLabel, {}, 7, 158, 23, 8},
    {kNoControlId, ControlKind::kLabel, texts::kPortLabel, {}, 15, 65, 43, 8},
    {kIdPort, ControlKind::kEdit, {}, texts::kAccessiblePort, 15, 75, 40, 14},
    {kNoControlId, ControlKind::kLabel, texts::kClientLabel, {}, 185, 174, 45, 8},
    {kIdClientText, ControlKind::kReadOnlyEdit, {}, texts::kAccessibleClient, 229, 172, 65, 14},
    {kIdClock, ControlKind::kButton, texts::kClock, {}, 165, 50, 50, 14},
    {kIdWelcome, ControlKind::kButton, texts::kWelcome, {}, 135, 10, 105, 14},
    {kIdSaveMap, ControlKind::kButton, texts::kSaveMap, {}, 260, 55, 50, 14},
    {kIdLoadMap, ControlKind::kButton, texts::kLoadMap, {}, 260, 75, 50, 14},
}};
