#pragma once

// velreg check: recovers an interrupted write, checks the store and names every damaged page
// with what it belongs to and what it puts at risk.
namespace modCheckCommand {

// The exit code: 0 healthy, 1 damaged or not checked.
int Run();

} // namespace modCheckCommand
