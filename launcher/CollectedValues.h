// The values a run reports itself, read from its output once it has ended: the words of its
// last line, or the groups of a regular expression's last match. Only the last try's output
// counts: a retry's follows the earlier ones' after the line "runmultiproc: try <K> follows".
#pragma once

#include <regex>
#include <string>
#include <vector>

/// The words (split on blanks and tabs) of the last line of strPath that holds anything but
/// blanks; lines end in LF or CR LF, and a last line without its line end counts. Read from
/// the end, so that a large output costs only its last line. False with *pstrWhy (naming the
/// file by its name alone, without its folder) when the file is missing, no regular file or
/// unreadable, is empty, has only blank lines, or its last try printed nothing.
bool ReadLastLineValues(const std::string& strPath, std::vector<std::string>* pValues,
                        std::string* pstrWhy);

/// The groups of regex's last match in strPath, searched for line by line (a CR before the
/// line end dropped) in the lines after the last try's separator line; a group that did not
/// match in it is an empty value. False with *pstrWhy as ReadLastLineValues says, or
/// "no line matches".
bool ReadRegexValues(const std::string& strPath, const std::regex& regex,
                     std::vector<std::string>* pValues, std::string* pstrWhy);

/// Compiles strRegex (ECMAScript) for ReadRegexValues; *pnGroups its capturing groups. False
/// with *pstrError ("--collect-regex: <what>") when it is invalid or captures no group.
bool CompileCollectRegex(const std::string& strRegex, std::regex* pRegex, unsigned int* pnGroups,
                         std::string* pstrError);
