#pragma once
#include <QString>
#include <optional>
#include <variant>

#include "configuration/ConfigurationCore.h"
#include "flash/FlashUpload.h"
#include "operations/Profile.h"
#include "protocol/Outcome.h"
#include "status/StatusReport.h"

namespace kivo::ui {

// The window's actions that the history keeps, each with the outcome value its handler got.
struct StatusDone {
    StatusOutcome outcome;
};
struct ConfigReadDone {
    config::ReadOutcome outcome;
    std::optional<visit::Profile> read;  // the settings the panel shows after a whole reply
};
struct ConfigSendDone {
    config::SendOutcome outcome;
    std::optional<visit::Profile> sent;  // what went out; nothing when refused before sending
};
struct FlashDone {
    FlashOutcome outcome;
    QString file;
};
struct CodeDone {
    ExchangeOutcome outcome;
    QString code;
};
struct CalibrationStepDone {
    ExchangeOutcome outcome;
    char step = 'B';  // the sheet's letter, B to I
};

// One completed action; `started` on the station's clock.
struct WindowAction {
    std::variant<StatusDone, ConfigReadDone, ConfigSendDone, FlashDone, CodeDone,
                 CalibrationStepDone>
        done;
    double started = 0.0;
};

}  // namespace kivo::ui
