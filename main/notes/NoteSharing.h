#pragma once

#include <optional>

#include "events/MonkeyEvent.h"
#include "platform/Calendar.h"

// Whether a note can be shared as a win card and, if so, the event completed
// with the title, amount and currency the card shows.
namespace NoteSharing {

// None for a test, and for an event that carries no money and no card title.
// An event that already has a card title (milestone and club notes) comes back
// unchanged; otherwise a copy gets its title, its day's date when it has a
// ledger day, and an amount when all its money is in one currency.
std::optional<MonkeyEvent> event(const MonkeyEvent& event, const Calendar& calendar = Calendar::current());

} // namespace NoteSharing
