#pragma once

#include <functional>

#include <QList>
#include <QObject>

class QAction;
class QWidget;

// The application's own commands, which a desktop without a global menu bar
// reaches through shortcuts on the application's windows: "Connect Sales…",
// "Revenue…", "Close Window", "Quit Bonk Bell" and the Edit commands, which act
// on the focused text field.
class MainMenu : public QObject {
    Q_OBJECT
public:
    MainMenu(std::function<void()> openSettings, std::function<void()> openRevenue, QObject* parent = nullptr);

    // The application commands, then the Edit commands, in menu order
    // (separators included).
    const QList<QAction*>& applicationActions() const { return application_; }
    const QList<QAction*>& editActions() const { return edit_; }

    // Gives a window the shortcuts of every command.
    void install(QWidget* window) const;

private:
    QAction* make(QList<QAction*>& list, const QString& title, const QKeySequence& keys, std::function<void()> run);
    void separator(QList<QAction*>& list);

    QList<QAction*> application_;
    QList<QAction*> edit_;
};
