// A fault planted for the bundle's checks: an object at namespace scope whose constructor runs
// when the host loads the bundle, before anything has asked for the saver.
#include <string>

std::string planted_greeting = std::string("made at load time, ") + "in every process that loads the bundle";
