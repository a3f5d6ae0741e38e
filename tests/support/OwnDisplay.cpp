#include "support/OwnDisplay.h"

#include <algorithm>
#include <utility>

#include <QAction>
#include <QFile>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QRegion>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace testing_support {

namespace {
const char* kIsolated = "BONKBELL_OWN_DISPLAY";

// Where every widget of `window` is and whether it shows.
QList<std::pair<QRect, bool>> placement(const QWidget* window) {
    QList<std::pair<QRect, bool>> all{{window->geometry(), window->isVisible()}};
    for (const QWidget* w : window->findChildren<QWidget*>()) all.append({w->geometry(), w->isVisible()});
    return all;
}

// A window manager's settings with nothing of its own on the screen (no tray,
// one desktop).
const char* kWindowManagerSettings = R"(<?xml version="1.0"?>
<JWM>
    <FocusModel>click</FocusModel>
    <Desktops width="1" height="1"/>
</JWM>
)";

// Starts the window manager on `display` and waits until it has taken the
// screen (it names itself on the root window).
bool startWindowManager(QProcess& wm, const QProcessEnvironment& env, const QString& settingsFile) {
    QFile settings(settingsFile);
    if (!settings.open(QIODevice::WriteOnly) || settings.write(kWindowManagerSettings) < 0) return false;
    settings.close();
    wm.setProcessEnvironment(env);
    wm.start(QStringLiteral("jwm"), {QStringLiteral("-f"), settingsFile});
    if (!wm.waitForStarted()) return false;
    return spinUntil([&] {
        QProcess xprop;
        xprop.setProcessEnvironment(env);
        xprop.start(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"});
        return xprop.waitForFinished() && xprop.readAllStandardOutput().contains("window id");
    }, 10000);
}

} // namespace

bool runOnOwnDisplay(bool windowManager) {
    if (qEnvironmentVariableIsSet(kIsolated)) return true;
    QStringList tools{"Xvfb", "xcompmgr", "xdotool"};
    if (windowManager) tools << "jwm" << "xprop";
    for (const QString& tool : tools)
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            ADD_FAILURE() << "needs " << tool.toStdString();
            return false;
        }
    // Under QT_SCALE_FACTOR the screen has that many device pixels per point, so
    // the tests' screen stays 1920 x 1080 points.
    const double ratio = std::max(1.0, qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
    const QString size = QStringLiteral("%1x%2x24").arg(qRound(1920 * ratio)).arg(qRound(1080 * ratio));
    QProcess xvfb;
    // No key repeat: xdotool's press and release of one key may lie far apart
    // on a busy machine, and a repeat would move a menu one item further.
    xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", size, "-nolisten", "tcp", "-r"});
    if (!xvfb.waitForStarted() || !xvfb.waitForReadyRead(10000)) {
        ADD_FAILURE() << "Xvfb did not start";
        return false;
    }
    const QString display = QStringLiteral(":") + QString::fromLatin1(xvfb.readLine()).trimmed();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QString::fromLatin1(kIsolated), QStringLiteral("1"));
    QProcess compositor;
    compositor.setProcessEnvironment(env);
    compositor.start(QStringLiteral("xcompmgr"), {});
    compositor.waitForStarted();
    QProcess wm;
    // Whatever this started ends, the latest first.
    const auto end = [&] {
        for (QProcess* p : {&wm, &compositor, &xvfb}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(3000)) p->kill();
        }
        return false;
    };
    QTemporaryDir wmFolder;
    if (windowManager && !startWindowManager(wm, env, wmFolder.filePath(QStringLiteral("jwmrc")))) {
        ADD_FAILURE() << "the window manager did not start";
        return end();
    }
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2").arg(info->test_suite_name(), info->name())});
    const bool finished = child.waitForFinished(60000);
    const QByteArray output = child.readAll();
    EXPECT_TRUE(finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0)
        << output.toStdString();
    if (!finished) child.kill();
    return end();
}

namespace {

// The window ids `xwininfo` prints after `marker`, in its order.
QStringList windowIds(const QStringList& args, const QString& marker) {
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"), args);
    if (!xwininfo.waitForFinished(10000)) return {};
    QStringList ids;
    for (const QString& line : QString::fromLocal8Bit(xwininfo.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.startsWith(marker)) continue;
        const QString rest = trimmed.mid(marker.size()).trimmed();
        ids << rest.section(QLatin1Char(' '), 0, 0);
    }
    return ids;
}

} // namespace

int stackingIndex(const QWidget* window) {
    // xwininfo lists the root's children top first.
    QStringList children;
    {
        QProcess xwininfo;
        xwininfo.start(QStringLiteral("xwininfo"), {"-root", "-children"});
        if (!xwininfo.waitForFinished(10000)) return -1;
        for (const QString& line : QString::fromLocal8Bit(xwininfo.readAllStandardOutput()).split(QLatin1Char('\n')))
            if (line.startsWith(QStringLiteral("     0x"))) children.prepend(line.trimmed().section(QLatin1Char(' '), 0, 0));
    }
    const QString root = windowIds({"-root"}, QStringLiteral("xwininfo: Window id:")).value(0);
    // Up from the window to the child of the root that holds it.
    QString id = QStringLiteral("0x") + QString::number(window->winId(), 16);
    for (int depth = 0; depth < 8; ++depth) {
        const QString parent = windowIds({"-id", id, "-tree"}, QStringLiteral("Parent window id:")).value(0);
        if (parent.isEmpty()) return -1;
        if (parent == root) return int(children.indexOf(id));
        id = parent;
    }
    return -1;
}

bool pickWithKeys(const QMenu* menu, const QString& title) {
    const auto actions = menu->actions();
    for (int i = 0; i < actions.size(); ++i) {
        if (actions[i]->text() != title) continue;
        for (int k = 0; k <= i; ++k)
            if (!xdotool({"key", "Down"})) return false;
        return xdotool({"key", "Return"});
    }
    return false;
}

bool setScreenSize(int width, int height) {
    const QString mode = QStringLiteral("%1x%2").arg(width).arg(height);
    const auto n = [](int v) { return QString::number(v); };
    // The timings mean nothing to Xvfb; they need only be well formed. A mode
    // made earlier is there already, so neither of these two has to succeed.
    QProcess::execute(QStringLiteral("xrandr"), {"--newmode", mode, "60", n(width), n(width + 8), n(width + 16),
                                                 n(width + 24), n(height), n(height + 1), n(height + 2),
                                                 n(height + 3)});
    QProcess::execute(QStringLiteral("xrandr"), {"--addmode", "screen", mode});
    return QProcess::execute(QStringLiteral("xrandr"), {"--output", "screen", "--mode", mode, "--fb", mode}) == 0;
}

bool xdotool(const QStringList& args) {
    QStringList device = args;
    // Tests give points, as Qt does; xdotool moves by device pixels.
    if (device.size() >= 3 && device[0] == QLatin1String("mousemove") && QGuiApplication::primaryScreen()) {
        const double ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
        for (int i = 1; i <= 2; ++i) device[i] = QString::number(qRound(device[i].toDouble() * ratio));
    }
    return QProcess::execute(QStringLiteral("xdotool"), device) == 0;
}

QByteArray clipboardAs(const QString& target) {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                          QStringLiteral("-t"), target, QStringLiteral("-o")});
    // A whole card image takes a while to pass on a busy machine.
    spinUntil([&] { return xclip.state() == QProcess::NotRunning; }, 20000);
    return xclip.readAllStandardOutput();
}

void wait(int ms) { spinUntil([] { return false; }, ms); }

bool screenShows(const QList<QWidget*>& windows) {
    for (qsizetype i = 0; i < windows.size(); ++i) {
        QWidget* window = windows[i];
        if (!window->isVisible() || !window->screen() || !settleLayout(window)) return false;
        const QRect at(window->mapToGlobal(QPoint(0, 0)), window->size());
        QRegion uncovered(at);
        for (qsizetype above = i + 1; above < windows.size(); ++above)
            uncovered -= QRect(windows[above]->mapToGlobal(QPoint(0, 0)), windows[above]->size());
        const QImage painted = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage shown = window->screen()
                                 ->grabWindow(0, at.x(), at.y(), at.width(), at.height())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        if (shown.size() != painted.size()) return false;
        // Where a translucent window lets what is below show through, the screen's
        // pixel is not the window's alone.
        qsizetype opaque = 0;
        for (const QRect& part : uncovered.translated(-at.topLeft()))
            for (int y = part.top(); y <= part.bottom(); ++y)
                for (int x = part.left(); x <= part.right(); ++x) {
                    const QRgb p = painted.pixel(x, y);
                    if (qAlpha(p) != 255) continue;
                    if (qRgb(qRed(p), qGreen(p), qBlue(p)) != shown.pixel(x, y)) return false;
                    ++opaque;
                }
        if (opaque == 0) return false;
    }
    return true;
}

bool settleLayout(const QWidget* window) {
    auto before = placement(window);
    // Each round handles what the one before it posted: layout requests, and
    // the queued showing of widgets added to a shown layout, whose sizes ask
    // for more. A layout that takes more than this many rounds is a fault of
    // its own.
    for (int round = 0; round < 100; ++round) {
        QCoreApplication::sendPostedEvents();
        auto after = placement(window);
        if (after == before) return true;
        before = std::move(after);
    }
    return false;
}

bool BackdropWindow::coverScreen() {
    setGeometry(QGuiApplication::primaryScreen()->geometry());
    show();
    return spinUntil([&] { return isVisible(); });
}

void pickMenuItem(QMenu* menu, const QString& title) {
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(pickWithKeys(menu, title)) << "no item " << title.toStdString();
}

void OwnDisplayTest::SetUp() {
    if (!runOnOwnDisplay(windowManager())) {
        parent = true;
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(backdrop().coverScreen());
}

void BackdropWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient g(0, 0, width(), height());
    g.setColorAt(0, QColor(70, 110, 160));
    g.setColorAt(1, QColor(150, 180, 210));
    p.fillRect(rect(), g);
}

void BackdropWindow::mousePressEvent(QMouseEvent* e) { presses << e->globalPosition().toPoint(); }

} // namespace testing_support
