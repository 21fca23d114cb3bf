// The modes that run after a successful parse.
#pragma once

#include <optional>
#include <string>

#include "cli.h"
#include "plan.h"

// Runs the mode the options name (not Help). Nothing on success.
std::optional<Failure> run_mode(const Options& options);
