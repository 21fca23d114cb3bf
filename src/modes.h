// The modes that run after a successful parse. Each returns nothing when it succeeded, or the
// message that ends the program with status 1.
#pragma once

#include <optional>
#include <string>

#include "cli.h"

std::optional<std::string> run_mode(const Options& options);
