/*
 * Holds the pump's defaults: ScheduleWork2 does nothing unless overridden.
 */
#include "app/task/ZBMessageControl.h"

namespace TamborixBase {

CZBMessageControl::~CZBMessageControl() = default;

void CZBMessageControl::ScheduleWork2() {}

} // namespace TamborixBase
