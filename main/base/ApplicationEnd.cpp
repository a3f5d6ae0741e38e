/*
 * Keeps a process-wide list of release functions, each paired with the application object that was
 * live when it was added. When the list goes from empty to non-empty, releaseAll is registered as
 * a Qt post routine. That routine later runs every function newest first, as that application
 * object is destroyed.
 */
#include "base/ApplicationEnd.h"

#include <algorithm>
#include <vector>

#include <QCoreApplication>

namespace {

struct Release {
    void (*release)();
    const QCoreApplication* app;
};

std::vector<Release>& pending() {
    static std::vector<Release> releases;
    return releases;
}

void releaseAll() {
    // Taken first: a release may add one for a later application object.
    std::vector<Release> taken;
    taken.swap(pending());
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) it->release();
}

} // namespace

void ApplicationEnd::releaseWith(void (*release)()) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    auto& list = pending();
    if (std::any_of(list.begin(), list.end(), [&](const Release& r) { return r.release == release && r.app == app; }))
        return;
    // The post routine is registered only for the first entry. releaseAll empties the list, so a
    // later entry registers it again.
    if (list.empty()) qAddPostRoutine(&releaseAll);
    list.push_back({release, app});
}
