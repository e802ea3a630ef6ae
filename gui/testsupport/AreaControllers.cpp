/*
 * Looks up and replaces the controller of each area through one pointer slot per interface type.
 * An override swaps the slot's pointer, and the matching getter reads that slot first and falls
 * back to the running application. Nothing found is cached, so a getter's answer can change
 * between calls.
 */
#include "gui/testsupport/AreaControllers.h"

#include <utility>

#include "gui/core/App.h"

namespace {

// A test's stand-in for a controller, one slot per interface.
template <typename Controller>
Controller*& OverrideSlot() {
  // Each instantiation has its own static, so replacing one area's controller leaves the others
  // alone. The slot doesn't own the object: whoever installs one must take it out before
  // destroying it.
  static Controller* controller = nullptr;
  return controller;
}

template <typename Controller>
Controller* SwapOverride(Controller* controller) {
  return std::exchange(OverrideSlot<Controller>(), controller);
}

// The stand-in, else what the application object hands out, else null.
template <typename Controller>
Controller* ControllerOf(Controller& (*handOut)(CApp&)) {
  if (Controller* controller = OverrideSlot<Controller>()) return controller;
  CApp* app = RunningApp();
  return app ? &handOut(*app) : nullptr;
}

}  // namespace

// The slot is chosen by the parameter's type, so it must stay the interface pointer that the
// getter names.
IOptimizeController* OverrideOptimizeController(IOptimizeController* controller) { return SwapOverride(controller); }
IOptimizeController* GetOptimizeController() {
  // The lambda captures nothing and so converts to the function pointer ControllerOf takes. Its
  // written return type keeps the reference, which plain deduction would drop.
  return ControllerOf<IOptimizeController>([](CApp& app) -> IOptimizeController& { return app.Optimize(); });
}

IRegistryController* OverrideRegistryController(IRegistryController* controller) { return SwapOverride(controller); }
IRegistryController* GetRegistryController() {
  return ControllerOf<IRegistryController>([](CApp& app) -> IRegistryController& { return app.Registry(); });
}

IHealthController* OverrideHealthController(IHealthController* controller) { return SwapOverride(controller); }
IHealthController* GetHealthController() {
  return ControllerOf<IHealthController>([](CApp& app) -> IHealthController& { return app.Health(); });
}

ITracesController* OverrideTracesController(ITracesController* controller) { return SwapOverride(controller); }
ITracesController* GetTracesController() {
  return ControllerOf<ITracesController>([](CApp& app) -> ITracesController& { return app.Traces(); });
}

IScheduleController* OverrideScheduleController(IScheduleController* controller) { return SwapOverride(controller); }
IScheduleController* GetScheduleController() {
  return ControllerOf<IScheduleController>([](CApp& app) -> IScheduleController& { return app.Schedule(); });
}

IFreeSpaceController* OverrideFreeSpaceController(IFreeSpaceController* controller) { return SwapOverride(controller); }
IFreeSpaceController* GetFreeSpaceController() {
  return ControllerOf<IFreeSpaceController>([](CApp& app) -> IFreeSpaceController& { return app.FreeSpace(); });
}

// With A installed, installing B returns A; passing A back returns B and restores A.
IDuplicatesController* OverrideDuplicatesController(IDuplicatesController* controller) {
  return SwapOverride(controller);
}
IDuplicatesController* GetDuplicatesController() {
  return ControllerOf<IDuplicatesController>([](CApp& app) -> IDuplicatesController& { return app.Duplicates(); });
}
