#pragma once

#include <QObject>
#include <QString>

// The notice the command line broadcasts after it changed connections: a
// signal on the session bus carrying the notice's name (the keychain service
// followed by ".reload"). Every listener hears every name and keeps its own.
class ReloadNotice : public QObject {
    Q_OBJECT
public:
    // Listens for notices named `name`.
    explicit ReloadNotice(QString name, QObject* parent = nullptr);

    // Broadcasts one notice and waits until the bus has taken it, so a
    // process that exits right after does not lose it.
    static bool post(const QString& name);
    // The application's notice name.
    static QString applicationName();

Q_SIGNALS:
    void received();

private Q_SLOTS:
    void onSignal(const QString& name);

private:
    QString name_;
};
