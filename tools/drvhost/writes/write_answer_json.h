#pragma once

#include <string>
#include <vector>

#include "tools/drvhost/writes/write_ask.h"

namespace drvhost {

// A request's answer as the broker's result topic and the API give it:
// compact UTF-8 JSON {"id","outcome","reason","time"}, time in epoch
// milliseconds as the points carry it; no line end.
std::string WriteAnswerJson(const WriteAnswer& answer);

// The audit's rows as the API lists them, in the order given:
// {"writes":[{"channel","device","id","outcome","reason","register","time",
// "user","values"}, ...]}; no line end.
std::string AuditJson(const std::vector<AuditRow>& rows);

}  // namespace drvhost
