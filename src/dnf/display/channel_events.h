// install's reports rendered on the event channel (common/events.h), beside
// the text and terminal renderings that the same reports drive: the mode
// reports the download and the transaction once, through DownloadEvents and
// TransactionEvents, and these wrappers pass each report on to the text's
// callback and send it as an event. The channel gets every report, throttled
// where the library reports many times a second.
#pragma once

#include <chrono>

#include "dnf/package_download.h"
#include "dnf/repo_transaction.h"
#include "rpm/transaction_plan.h"

namespace sorvik {

struct DownloadDisplay;

// At most one `download` (per file) or `progress` (per package) event in
// this time, but the first and the last of each are always sent.
constexpr auto EVENT_INTERVAL = std::chrono::milliseconds(250);

// The reports that drive `display` (download_events), each also as events
// read from what the display has tallied: the phase `downloading`, then a
// `download` event per file as it starts, as it grows and as it completes,
// each with the totals.
DownloadEvents with_channel_events(DownloadDisplay& display);

// `text`, and each report also as events: the phase `transaction` with the
// first package, an `action` per package, its `progress`, and a notice as a
// log record of sorvik's own.
TransactionEvents with_channel_events(TransactionEvents text);

// The resolved transaction as the `plan` event: previewInstall's actions.
void send_plan(const TransactionPlan& plan);

}  // namespace sorvik
