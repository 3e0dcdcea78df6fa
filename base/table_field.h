// A name (of a speaker, model or utterance) as one field of a tab-separated
// table: written as it is, except that a backslash, tab, line feed or
// carriage return in it is written as \\, \t, \n or \r, so that every row
// stays one line with its number of fields, and two names never give the
// same field.
#pragma once

#include <string>

std::string TableField(const std::string& name);
