// Placeholders in a run's command and templates: GNU parallel's braces, replaced per run.
#pragma once

#include <string>
#include <vector>

/// What a run's placeholders stand for.
struct PLACEHOLDERVALUES {
    std::string strValue;   // {} and {wavelength}: the value as the command line prints it
    long long nIndex = 0;   // {index}
    unsigned int nSeq = 0;  // {seq}
    std::string strDir;     // {dir}; empty when there is no run folder
    // A sweep of named parameters: {name} for each; null in the wavelength list's sweep.
    const std::vector<std::string>* pNames = nullptr;
    std::vector<std::string> params;  // the run's values, in the order of *pNames
};

/// Checks that every brace of strText belongs to "{{", "}}" or a known placeholder ({},
/// {wavelength}, {index}, {seq}, and {dir} only when bDirKnown). A name runs from '{' to the
/// next '}'; a '{' with another '{' or the end of the text before its '}' is a lone one.
/// False with *pstrError (may be null), one line such as "unknown placeholder '{radius}'",
/// "'{dir}' needs --run-dirs", "a lone '{': write '{{' for a literal brace" (same for '}'),
/// and *pnLine (may be null) set to the 1-based line of strText where the first problem is;
/// both are left untouched when it passes. An unknown name is shown cut to 40 characters
/// (then "..."), each control character as '?'.
bool CheckPlaceholders(const std::string& strText, bool bDirKnown, std::string* pstrError,
                       int* pnLine);

/// The same for a sweep of named parameters (pParams; null: the wavelength list's, as above):
/// each name of *pParams is a placeholder, and {} (like {wavelength}) only when one of them is
/// "wavelength", else "'{}' stands for the wavelength, and the sweep has no 'wavelength'
/// parameter".
bool CheckPlaceholders(const std::string& strText, bool bDirKnown,
                       const std::vector<std::string>* pParams, std::string* pstrError,
                       int* pnLine);

/// The names of strText's placeholders in braces, in order, "{}" given as "wavelength"; a text
/// that has passed CheckPlaceholders names nothing else.
std::vector<std::string> PlaceholderNames(const std::string& strText);

/// strText with every placeholder replaced and "{{" / "}}" made single; strText must have
/// passed CheckPlaceholders (anything else is copied unchanged).
std::string ExpandPlaceholders(const std::string& strText, const PLACEHOLDERVALUES& values);

/// Whether strText holds one of the known placeholders ("{{" and "}}" are none), so that an
/// argument without one is used as it is, "{{" and "}}" still made single by
/// ExpandPlaceholders.
bool HasPlaceholder(const std::string& strText);
