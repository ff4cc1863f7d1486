// The executable's door to the libdnf module (sorvik-dnf.so): finding and
// loading it on first use, checking that it is this executable's own build,
// and running a call through its one entry point (modes/module.h). The
// runner (runner.h) decides what to ask of it.
#pragma once

#include <string>

#include "modes/module.h"

namespace sorvik {

class ModuleDoor {
  public:
    // The module, loaded on first use and never closed (libdnf and GLib
    // register types and exit handlers that must outlive every use).
    static const ModuleDoor& open();

    // Whether the module can be used; why not, where it cannot.
    bool usable() const { return run_ != nullptr; }
    const std::string& why() const { return why_; }

    // Runs `call` in the module; what this side holds of standard output
    // and error goes out first.
    void run(const sorvik_call& call) const;

  private:
    ModuleDoor();

    decltype(&sorvik_module_run) run_ = nullptr;
    std::string why_;
};

}  // namespace sorvik
