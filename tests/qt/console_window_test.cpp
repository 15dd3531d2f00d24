// The desktop console's window on the offscreen platform: keys, the console
// menu with the about box, the welcome editor, ticks inside modal boxes, and
// the layout of the controls.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "app/ConsoleTable.h"
#include "app/qt/CConsoleWindow.h"
#include "app/qt/CWelcomeMessageDlg.h"
#include "base/UniqueFd.h"
#include "support/TestSupport.h"

// Readable failures for Qt strings.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// Waits, from inside whatever event loop runs, for a modal box (or, with
// `popup`, a popup menu) to open, then hands it to `action`. Gives up with a
// test failure after about ten seconds. Watchers still waiting when a test
// ends are dropped with `DropWatchers`.
std::vector<QPointer<QTimer>> gWatchers;

void WhenOpened(std::function<void(QWidget*)> action, bool popup = false) {
  auto* timer = new QTimer(qApp);
  gWatchers.emplace_back(timer);
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, tries, popup, action] {
    QWidget* widget = popup ? QApplication::activePopupWidget() : QApplication::activeModalWidget();
    if (widget != nullptr) {
      timer->stop();
      timer->deleteLater();
      action(widget);
    } else if (++*tries > 1000) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << (popup ? "no menu opened" : "no modal box opened");
    }
  });
  timer->start(10);
}

void DropWatchers() {
  for (const QPointer<QTimer>& timer : gWatchers) delete timer.data();
  gWatchers.clear();
}

QString AccessibleName(QWidget* widget) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
  return accessible != nullptr ? accessible->text(QAccessible::Name) : QString();
}

class ConsoleWindowTest : public ::testing::Test {
 protected:
  ConsoleWindowTest() : window(ServerFiles{dir.File("Server.map"), dir.File("Spieler.dat")}) {
    window.show();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  ~ConsoleWindowTest() override { DropWatchers(); }

  QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(window.control(id)); }
  QPushButton* Button(int id) { return qobject_cast<QPushButton*>(window.control(id)); }

  TempDir dir;
  CConsoleWindow window;
};

TEST_F(ConsoleWindowTest, OpensWithDefaultsFocusOnOkAndNamedControls) {
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Experimental Quellmoor Server Emulator"));
  EXPECT_EQ(QApplication::focusWidget(), window.control(kIdOk));
  EXPECT_EQ(Edit(kIdOctet1)->text(), QStringLiteral("127"));
  EXPECT_EQ(Edit(kIdPort)->text(), QStringLiteral("7171"));
  EXPECT_EQ(Edit(kIdStatusText)->text(), QStringLiteral("WSAStartup erfolgreich durchgeführt!"));
  EXPECT_TRUE(Edit(kIdStatusText)->isReadOnly());
  EXPECT_FALSE(Edit(kIdStatusText)->hasFrame());
  EXPECT_TRUE(Edit(kIdClientText)->isReadOnly());
  EXPECT_TRUE(Edit(kIdClientText)->hasFrame());
  EXPECT_FALSE(window.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(window.windowIcon().isNull());

  // What a screen reader announces.
  const std::vector<std::pair<int, QString>> names = {
      {kIdOk, "OK"}, {kIdCancel, "Abbrechen"}, {kIdOctet1, "IP Nummer 1"}, {kIdOctet4, "IP Nummer 4"},
      {kIdSwitchOn, "Einschalten"}, {kIdAddressText, "Adresse"}, {kIdStatusText, "Status"},
      {kIdPort, "Portnummer"}, {kIdClientText, "Client con."}, {kIdClock, "Starte!!!!"},
      {kIdWelcome, "Message of the Day schreiben"}, {kIdSaveMap, "Save map"}, {kIdLoadMap, "Load Map"}};
  for (const auto& [id, name] : names) EXPECT_EQ(AccessibleName(window.control(id)), name) << id;
}

// A status text longer than its field is kept whole: the field shows its start
// and can scroll through it, and the tooltip shows all of it.
TEST_F(ConsoleWindowTest, LongStatusTextIsKeptWholeAndShownInTheTooltip) {
  QLineEdit* status = Edit(kIdStatusText);
  const QString text = QStringLiteral("Client 10 nimmt keine Daten an: Verbindung getrennt!");
  ASSERT_GT(status->fontMetrics().horizontalAdvance(text), status->width()) << "the text must not fit the field";
  window.SetFieldText(kIdStatusText, text.toStdString());
  EXPECT_EQ(status->text(), text);
  EXPECT_EQ(status->cursorPosition(), 0);
  EXPECT_EQ(status->toolTip(), text);
  QTest::keyClick(status, Qt::Key_End);
  EXPECT_EQ(status->cursorPosition(), text.size());

  window.SetFieldText(kIdStatusText, "Heyo");
  EXPECT_EQ(status->toolTip(), QString());
}

TEST_F(ConsoleWindowTest, TabOrderWalksTheControlsInTheirNumberedOrder) {
  // Every control but the four labels, in the order Tab visits them.
  const std::vector<int> order{kIdOk,          kIdCancel,     kIdOctet1, kIdOctet2,     kIdOctet3,
                               kIdOctet4,      kIdSwitchOn,   kIdAddressText, kIdStatusText, kIdPort,
                               kIdClientText,  kIdClock,      kIdWelcome, kIdSaveMap,    kIdLoadMap};
  QWidget* widget = window.control(order.front());
  ASSERT_NE(widget, nullptr);
  for (int id : order) {
    EXPECT_EQ(widget, window.control(id)) << id << " expected, got " << widget->objectName().toStdString();
    widget = widget->nextInFocusChain();
    while (!(widget->focusPolicy() & Qt::TabFocus)) widget = widget->nextInFocusChain();
  }
  EXPECT_EQ(widget, window.control(order.front()));
}

TEST_F(ConsoleWindowTest, EnterInThePortFieldClosesWithOk) {
  Edit(kIdPort)->setFocus();
  QTest::keyClick(Edit(kIdPort), Qt::Key_Return);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.result(), QDialog::Accepted);
}

TEST_F(ConsoleWindowTest, EscapeClosesWithoutValidating) {
  bool boxOpened = false;
  WhenOpened([&](QWidget* box) {
    boxOpened = true;
    box->close();
  });
  Edit(kIdPort)->setText(QStringLiteral("abc"));
  Edit(kIdPort)->setFocus();
  QTest::keyClick(Edit(kIdPort), Qt::Key_Escape);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.result(), QDialog::Rejected);
  EXPECT_FALSE(boxOpened);
  EXPECT_EQ(window.logic().port(), 7171);
}

TEST_F(ConsoleWindowTest, AboutEntryOpensAFreshBoxEachTime) {
  int opened = 0;
  int destroyed = 0;
  auto checkAndClose = [&](QWidget* box) {
    ++opened;
    QObject::connect(box, &QObject::destroyed, [&destroyed] { ++destroyed; });
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Server Emulator Info"));
    const auto labels = box->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                            [](QLabel* l) { return l->text() == QStringLiteral("Quellmoor Offline v0.1"); }));
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return !l->pixmap().isNull(); }));
    QPushButton* ok = box->findChild<QPushButton*>();
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    ok->click();
  };

  // By keyboard: Alt+Space opens the console menu, "o" picks the entry.
  WhenOpened(
      [&](QWidget* menu) {
        WhenOpened(checkAndClose);
        QTest::keyClick(menu, Qt::Key_O);
      },
      true);
  QTest::keyClick(&window, Qt::Key_Space, Qt::AltModifier);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(destroyed, 1);

  // By mouse: a right click on the console opens the same menu.
  WhenOpened(
      [&](QWidget* menu) {
        WhenOpened(checkAndClose);
        auto* entry = qobject_cast<QMenu*>(menu)->actions().value(0);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->text(), QStringLiteral("Inf&o über brunnmark..."));
        qobject_cast<QMenu*>(menu)->setActiveAction(entry);
        QTest::keyClick(menu, Qt::Key_Return);
      },
      true);
  QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(20, 150), window.mapToGlobal(QPoint(20, 150)));
  QApplication::sendEvent(&window, &rightClick);
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(destroyed, 2);
  EXPECT_TRUE(window.isVisible());
}

TEST_F(ConsoleWindowTest, WelcomeEditorBuildsThePacketOnOk) {
  WhenOpened([](QWidget* box) {
    auto* editor = qobject_cast<CWelcomeMessageDlg*>(box);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->windowTitle(), QStringLiteral("Welcome Message"));
    EXPECT_TRUE(editor->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(editor->messageText(), QStringLiteral("Quellmoor Offline Server Emulator v0.1"));
    // Input beyond what the 16-bit prefix can carry is cut back ("ä" is two bytes).
    editor->messageField()->setText(QString(40000, QChar(0xE4)));
    EXPECT_LE(editor->messageText().toUtf8().size(), 65528);
    editor->messageField()->setText(QStringLiteral("abc"));
    QTest::keyClick(editor->messageField(), Qt::Key_Return);
  });
  Button(kIdWelcome)->click();
  EXPECT_EQ(ToHex(window.logic().server().welcomePacket()), "0A 00 05 00 34 31 0A 61 62 63");

  WhenOpened([](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); });
  Button(kIdWelcome)->click();
  EXPECT_TRUE(window.logic().server().welcomePacket().empty());
}

TEST_F(ConsoleWindowTest, ClockTicksWhileAValidationWarningIsOpen) {
  // Port 0: the system picks a free port, read back from the listener.
  Edit(kIdPort)->setText(QStringLiteral("0"));
  Button(kIdSwitchOn)->click();
  ASSERT_EQ(Edit(kIdStatusText)->text(), QStringLiteral("Heyo listen ist eingeschaltet!"));
  const int port = window.logic().server().BoundPort();
  ASSERT_GT(port, 0);
  Button(kIdClock)->click();
  ASSERT_TRUE(window.timerActive());

  // OK with a bad octet opens a warning; while it is open a client connects
  // and the clock's ticks accept it.
  bool acceptedWhileOpen = false;
  QString warning;
  WhenOpened([&](QWidget* box) {
    warning = qobject_cast<QMessageBox*>(box)->text();
    UniqueFd client = ConnectLoopback(port);
    EXPECT_TRUE(client.valid()) << std::strerror(errno);
    acceptedWhileOpen =
        QTest::qWaitFor([&] { return Edit(kIdClientText)->text() == QStringLiteral("YES!"); }, 10000);
    box->close();
  });
  Edit(kIdOctet2)->setText(QStringLiteral("x"));
  Button(kIdOk)->click();
  EXPECT_EQ(warning, QStringLiteral("Geben Sie bitte eine ganze Zahl ein."));
  EXPECT_TRUE(acceptedWhileOpen);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.focusWidget(), window.control(kIdOctet2));
}

// The window and a few controls at their places in dialog units, every
// control inside the window and none overlapping another on screen but the
// one pair that overlaps in dialog units too.
TEST_F(ConsoleWindowTest, ControlsSitAtTheirPlacesInsideTheWindowAndApart) {
  const DialogBaseUnits& units = window.baseUnits();
  EXPECT_EQ(window.size(), DialogRect(units, 0, 0, 320, 200).size());
  struct Place {
    int id;
    int x, y, width, height;
  };
  const std::vector<Place> places{{kIdOk, 260, 7, 50, 14},         {kIdSwitchOn, 165, 30, 50, 15},
                                  {kIdOctet4, 105, 40, 23, 14},    {kIdWelcome, 135, 10, 105, 14},
                                  {kIdStatusText, 7, 171, 125, 12}, {kIdClientText, 229, 172, 65, 14}};
  for (const Place& p : places) {
    EXPECT_EQ(window.control(p.id)->geometry(), DialogRect(units, p.x, p.y, p.width, p.height)) << p.id;
  }
  const QList<QWidget*> controls = window.findChildren<QWidget*>(QRegularExpression("^(control|label)\\d+$"));
  // One widget for every row of the console table.
  ASSERT_EQ(static_cast<std::size_t>(controls.size()), kConsoleControls.size());
  for (qsizetype i = 0; i < controls.size(); ++i) {
    const QRect a = controls[i]->geometry();
    EXPECT_TRUE(window.rect().contains(a)) << controls[i]->objectName().toStdString();
    for (qsizetype j = i + 1; j < controls.size(); ++j) {
      // The label "Client con." (185 + 45) reaches one unit into its field
      // (229): the console's layout has it so.
      const auto isClientLabel = [](QWidget* w) {
        auto* label = qobject_cast<QLabel*>(w);
        return label != nullptr && label->text() == QStringLiteral("Client con.");
      };
      const QWidget* clientField = window.control(kIdClientText);
      if ((isClientLabel(controls[i]) && controls[j] == clientField) ||
          (isClientLabel(controls[j]) && controls[i] == clientField)) {
        continue;
      }
      EXPECT_FALSE(a.intersects(controls[j]->geometry()))
          << controls[i]->objectName().toStdString() << " and " << controls[j]->objectName().toStdString();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
