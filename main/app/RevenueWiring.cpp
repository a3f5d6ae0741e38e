#include "app/RevenueWiring.h"

#include "revenue/RevenueStore.h"
#include "tray/MenuRevenue.h"

RevenueWiring::RevenueWiring(Connections connections, Defaults& defaults, const Clock& clock, QObject* parent)
    : QObject(parent), clock_(clock), storage_(std::make_unique<DefaultsCacheStorage>(defaults)) {
    store_ = new RevenueStore(std::move(connections), *storage_, RevenueHTTP::get, clock, {}, {}, this);
    connect(store_, &RevenueStore::snapshotChanged, this, &RevenueWiring::figuresChanged);
    connect(store_, &RevenueStore::recurringChanged, this, &RevenueWiring::figuresChanged);
}

RevenueWiring::~RevenueWiring() {
    // The store writes through the storage: it goes first.
    delete store_;
}

QList<MenuFigure> RevenueWiring::menuFigures() const {
    return MenuRevenue::figures(store_->snapshot(), store_->recurring());
}

void RevenueWiring::tick() {
    if (reading_) return;
    const std::optional<double> since = lastRead_ ? std::optional(clock_.now() - *lastRead_) : std::nullopt;
    if (!MenuRevenue::readIsDue(since, moneyMoved_, lastReadTook_)) return;
    read(QPointer<RevenueWiring>(this));
}

void RevenueWiring::connectionsChanged() {
    if (store_->synchronizeConnections()) read(QPointer<RevenueWiring>(this));
}

QCoro::Task<> RevenueWiring::read(QPointer<RevenueWiring> self) {
    if (!self) co_return;
    self->reading_ = true;
    self->moneyMoved_ = false;
    const Instant started = self->clock_.now();
    co_await self->store_->refresh();
    if (!self) co_return;
    self->reading_ = false;
    self->lastRead_ = self->clock_.now();
    self->lastReadTook_ = *self->lastRead_ - started;
}
