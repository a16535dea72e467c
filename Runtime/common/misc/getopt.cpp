// The table-driven option parser: one call per option, no allocation, no copies.
#include "kelp/getopt.h"
#include "kelp/err.h"
#include "kelp/message.h"
#include "kelp/string.h"

namespace {

// These entries are searched only after the caller's table, so a caller entry with the same long
// name wins. OPT_INIT_NO_BUILTINS turns them off, including the short 'h', 'V' and '?'. Flags of 0
// mean they take no value.
const OptionDef g_builtinOptions[] =
{
    { "--help",    'h', 0 },
    { "-help",     'h', 0 },
    { "--version", 'V', 0 },
    { "-version",  'V', 0 },
};

inline bool rtOptIsDigit(char ch) { return ch >= '0' && ch <= '9'; }

inline unsigned char rtOptFold(unsigned char ch)
{
    return ch >= 'A' && ch <= 'Z' ? (unsigned char)(ch + 0x20) : ch;
}

size_t rtOptLen(const char *s)
{
    size_t n = 0;
    while (s[n])
        n++;
    return n;
}

// Case-insensitive over the name's bytes: only ASCII letters fold, and an argument byte of
// 128 or more (part of a code point above ASCII) never equals a name byte.
bool rtOptPrefixEqualsNoCase(const char *arg, const char *name, size_t len)
{
    // The loop checks only the name's len bytes. An argument shorter than the name hits its
    // terminator and fails.
    for (size_t i = 0; i < len; i++)
    {
        unsigned char const a = (unsigned char)arg[i];
        if (a == 0 || a >= 0x80)
            return false;
        if (rtOptFold(a) != rtOptFold((unsigned char)name[i]))
            return false;
    }
    return true;
}

// Bytes are compared exactly first. Only at the first mismatch, and only for OPT_FLAG_ICASE
// entries, is the whole prefix compared again without case. A shorter argument mismatches at its
// terminator.
bool rtOptPrefixMatches(const char *arg, const OptionDef &def, size_t len)
{
    for (size_t i = 0; i < len; i++)
        if (arg[i] != def.longName[i])
            return (def.flags & OPT_FLAG_ICASE) && rtOptPrefixEqualsNoCase(arg, def.longName, len);
    return true;
}

// Where an argument matches an entry, returns the position after the long name (and, for
// index options, after the index): null when it does not match.
const char *rtOptMatchLong(const char *arg, const OptionDef &def)
{
    if (!def.longName)
        return nullptr;
    size_t const len = rtOptLen(def.longName);
    bool const hasValue = (def.flags & OPT_TYPE_MASK) != OPT_TYPE_NONE;
    // For options that take a value or an index, the long name only has to be a prefix. After it
    // may come a dash (OPT_FLAG_INDEX_DASH, only when a digit follows), then the index digits,
    // then the end of the argument or, for value options, ':' or '='. With "--disk" as an index
    // option, "--disk2" and "--disk2=x" match, but "--diskx" does not. On a separator the returned
    // pointer sits on it, and the caller skips it.
    if (hasValue || (def.flags & OPT_FLAG_INDEX))
    {
        if (!rtOptPrefixMatches(arg, def, len))
            return nullptr;
        const char *p = arg + len;
        if ((def.flags & OPT_FLAG_INDEX_DASH) && p[0] == '-' && rtOptIsDigit(p[1]))
            p++;
        if (def.flags & OPT_FLAG_INDEX)
            while (rtOptIsDigit(*p))
                p++;
        if (*p == '\0')
            return p;
        if (hasValue && (*p == ':' || *p == '='))
            return p;
        return nullptr;
    }
    // An option with neither value nor index must match its whole name, so "--verbosex" does not
    // match "--verbose".
    if (rtOptLen(arg) != len)
        return nullptr;
    if (!rtOptPrefixMatches(arg, def, len))
        return nullptr;
    return arg + len;
}

const OptionDef *rtOptLookupLong(const OptionParserState *s, const char *arg, const char **end)
{
    // The first entry that matches wins, so the table's order decides between overlapping
    // prefixes.
    for (uint32_t i = 0; i < s->optionCount; i++)
        if ((*end = rtOptMatchLong(arg, s->options[i])) != nullptr)
            return &s->options[i];
    if (!(s->initFlags & OPT_INIT_NO_BUILTINS))
        for (const OptionDef &def : g_builtinOptions)
        {
            // Built-in names are compared exactly and with case, whatever flags they carry.
            const char *name = def.longName;
            const char *a = arg;
            while (*name && *a == *name)
                name++, a++;
            if (*name == '\0' && *a == '\0')
            {
                *end = a;
                return &def;
            }
        }
    return nullptr;
}

const OptionDef *rtOptLookupShort(const OptionParserState *s, char letter)
{
    // The letter is sign-extended, so bytes of 128 and above become negative and can match only an
    // id of that value.
    int32_t const c = (signed char)letter;
    for (uint32_t i = 0; i < s->optionCount; i++)
        if (s->options[i].id == c)
            return &s->options[i];
    if (!(s->initFlags & OPT_INIT_NO_BUILTINS))
    {
        for (const OptionDef &def : g_builtinOptions)
            if (def.id == c)
                return &def;
        // '?' is answered by the first built-in entry, the help option.
        if (c == '?')
            return &g_builtinOptions[0];
    }
    return nullptr;
}

// Moves the argument at `from` to `to` (to <= from), shifting those in between up by one.
void rtOptMoveArg(OptionParserState *s, int32_t to, int32_t from)
{
    // A rotation: the moved argument goes in front, and the ones in between keep their order.
    // Example: to = 1, from = 3 turns [a, x, y, -o] into [a, -o, x, y].
    char *moved = s->argv[from];
    for (int32_t i = from; i > to; i--)
        s->argv[i] = s->argv[i - 1];
    s->argv[to] = moved;
}

inline int32_t rtOptSkipped(const OptionParserState *s)
{
    // skipped counts the plain arguments held back in mixed mode between nextIndex and the next
    // argument to scan. The all-plain marker counts as none.
    return s->skipped == OPT_SKIPPED_ALL_PLAIN ? 0 : s->skipped;
}

// The option's value is the argument after the option's own one (at `ownIndex`).
int rtOptValueFromNextArg(OptionParserState *s, int32_t ownIndex, const char **text)
{
    // The option itself has already been rotated to ownIndex, so its value sits past the held-back
    // plain arguments. In mixed mode the value is rotated to ownIndex + 1, ahead of them, before
    // it is read. nextIndex then steps over it.
    int32_t const skipped = rtOptSkipped(s);
    if (ownIndex + skipped + 1 >= s->argc)
        return ERR_OPT_VALUE_MISSING;
    if ((s->initFlags & OPT_INIT_MIXED) && skipped)
        rtOptMoveArg(s, ownIndex + 1, ownIndex + skipped + 1);
    *text = s->argv[ownIndex + 1];
    s->nextIndex++;
    return 0;
}

uint32_t rtOptIndexDefault(const OptionDef *def)
{
    // The flag field holds the default index plus one, so 0 means there is no default, and a field
    // of 3 gives index 2.
    return (def->flags & OPT_FLAG_INDEX_DEFAULT_MASK) >> 20;
}

// Index suffix of a long option that also takes a value; `p` follows the long name.
int rtOptIndexWithValue(OptionParserState *s, const OptionDef *def, const char *p,
                        int32_t ownIndex, const char **text)
{
    uint32_t const dflt = rtOptIndexDefault(def);
    // p points right after the long name, so an empty suffix without a default has no index at
    // all.
    if (*p == '\0' && dflt == 0)
        return ERR_OPT_INDEX_MISSING;
    if ((def->flags & OPT_FLAG_INDEX_DASH) && *p == '-')
        p++;
    if (!g_RTGetOptConverters.indexPrefix)
        return ERR_INTERNAL;
    uint32_t index = 0;
    const char *end = nullptr;
    int rc = g_RTGetOptConverters.indexPrefix(p, &end, &index);
    // With no digits, the default index applies and the text is treated as starting at p. Example:
    // "--disk=foo" with a default field of 1 gives index 0 and the value "foo".
    if (rc == ERR_NUMBER_NO_DIGITS)
    {
        if (dflt == 0)
            return ERR_OPT_VALUE_FORMAT;
        index = dflt - 1;
        end = p;
        rc = *end ? WRN_TRAILING_TEXT : 0;
    }
    // "--disk2:foo" takes the value from the same argument. "--disk2" alone takes it from the next
    // argument. Anything else, such as an index that overflows, is a format error.
    if (rc == WRN_TRAILING_TEXT && (*end == ':' || *end == '='))
        *text = end + 1;
    else if (rc == 0 && *end == '\0')
    {
        rc = rtOptValueFromNextArg(s, ownIndex, text);
        if (RT_FAILURE(rc))
            return rc;
    }
    else
        return ERR_OPT_VALUE_FORMAT;
    // currentIndex is set only after the value text was found.
    s->currentIndex = index;
    return 0;
}

// Index suffix of a long option without a value.
int rtOptIndexWithoutValue(OptionParserState *s, const OptionDef *def, const char *p)
{
    // An empty suffix is accepted only when the option has a default index.
    if (*p == '\0')
        return rtOptIndexDefault(def) == 0 ? ERR_OPT_INDEX_MISSING : 0;
    if ((def->flags & OPT_FLAG_INDEX_DASH) && *p == '-')
        p++;
    if (!g_RTGetOptConverters.indexWhole)
        return ERR_INTERNAL;
    uint32_t index = 0;
    // The whole rest of the argument must be the decimal index.
    if (g_RTGetOptConverters.indexWhole(p, &index) != 0)
        return ERR_OPT_VALUE_FORMAT;
    s->currentIndex = index;
    return 0;
}

} // namespace

int RTGetOptInit(OptionParserState *state, int argc, char **argv, const OptionDef *options,
                 uint32_t optionCount, int firstIndex, uint32_t initFlags)
{
    // Values above the combination of the two known init flags are rejected.
    if (initFlags > (OPT_INIT_MIXED | OPT_INIT_NO_BUILTINS))
        return ERR_BAD_ARGUMENT;
    // Scanning starts at firstIndex. With no bundle pending and nothing held back, the first call
    // reads argv[firstIndex].
    state->nextIndex = firstIndex;
    state->argv = argv;
    state->argc = argc;
    state->options = options;
    state->optionCount = optionCount;
    state->nextShort = nullptr;
    state->currentDef = nullptr;
    state->currentIndex = OPT_INDEX_NONE;
    state->initFlags = initFlags;
    state->skipped = 0;
    return 0;
}

int RTGetOptNext(OptionParserState *s, OptionValue *value)
{
    // The state is reset on every call, so a failed call leaves no stale definition for
    // RTGetOptTakeValue or the index accessors.
    s->currentDef = nullptr;
    s->currentIndex = OPT_INDEX_NONE;
    value->u64 = 0;

    const OptionDef *def = nullptr;
    const char *afterName = nullptr;   // long option: position after the name
    const char *afterLetter = nullptr; // short option: position after the letter
    // A previous call left nextShort inside a group of short letters such as "-abc". In that case
    // nextIndex was stepped back, so it still names that argument.
    bool const inBundle = s->nextShort != nullptr;
    int32_t ownIndex;

    if (inBundle)
    {
        def = rtOptLookupShort(s, *s->nextShort);
        if (!def)
        {
            // For an unknown letter in a group, the rest of the group from that letter is
            // reported.
            value->str = s->nextShort;
            return ERR_OPT_UNKNOWN;
        }
        afterLetter = ++s->nextShort;
        ownIndex = s->nextIndex;
    }
    else
    {
        for (;;)
        {
            if (s->nextIndex >= s->argc)
                return 0;
            // After "--", or once the held-back plain arguments reach the end, each remaining
            // argument is returned as plain in order.
            if (s->skipped == OPT_SKIPPED_ALL_PLAIN)
            {
                value->str = s->argv[s->nextIndex++];
                return INF_OPT_PLAIN_ARGUMENT;
            }
            if (s->skipped && s->nextIndex + s->skipped >= s->argc)
            {
                s->skipped = OPT_SKIPPED_ALL_PLAIN;
                continue;
            }

            int32_t const i = s->nextIndex++;
            // The next argument to scan lies past the plain ones held back so far.
            const char *arg = s->argv[i + s->skipped];
            def = rtOptLookupLong(s, arg, &afterName);
            // Short options are tried only for a single dash followed by something. "--x" and a
            // lone "-" never become short lookups.
            if (!def && arg[0] == '-' && arg[1] != '-' && arg[1] != '\0')
            {
                def = rtOptLookupShort(s, arg[1]);
                if (def)
                {
                    afterName = nullptr;
                    afterLetter = arg + 2;
                }
            }
            if (!def)
            {
                // "--" ends option parsing. It is rotated to position i ahead of the held-back
                // arguments and consumed, so they come next as plain. Example in mixed mode: [f1,
                // --, f2] becomes [--, f1, f2], and the next calls return f1 and f2.
                if (arg[0] == '-' && arg[1] == '-' && arg[2] == '\0')
                {
                    rtOptMoveArg(s, i, i + s->skipped);
                    s->skipped = OPT_SKIPPED_ALL_PLAIN;
                    continue;
                }
                // An unknown dash argument is an error. Without mixed mode, a plain argument is
                // returned at once.
                if (arg[0] == '-' || !(s->initFlags & OPT_INIT_MIXED))
                {
                    value->str = arg;
                    return arg[0] == '-' ? ERR_OPT_UNKNOWN : INF_OPT_PLAIN_ARGUMENT;
                }
                // In mixed mode, a plain argument is held back and the search goes on past it.
                // When nothing follows, parsing switches to returning the held-back arguments.
                s->nextIndex = i;
                s->skipped++;
                if (s->nextIndex + s->skipped >= s->argc)
                    s->skipped = OPT_SKIPPED_ALL_PLAIN;
                continue;
            }
            // The found option is rotated ahead of the held-back plain arguments. Options
            // therefore end up at the front of argv, and plain arguments keep their order behind
            // them.
            if ((s->initFlags & OPT_INIT_MIXED) && s->skipped)
                rtOptMoveArg(s, i, i + s->skipped);
            ownIndex = i;
            break;
        }
    }

    // def is stored before conversion, so RTGetOptReportError can name the option when the value
    // fails.
    value->def = def;
    bool const hasValue = (def->flags & OPT_TYPE_MASK) != OPT_TYPE_NONE;
    if (hasValue)
    {
        const char *text = nullptr;
        int rc = 0;
        // A value ends a group of short letters, so a pending group is stepped past first. The
        // value is then the next argument for a bare "-o", the text after ':' or '=' for "-o=v",
        // or the rest of the argument for "-n5", which gives "5".
        if (afterLetter)
        {
            if (inBundle)
            {
                s->nextIndex++;
                s->nextShort = nullptr;
            }
            if (*afterLetter == '\0')
                rc = rtOptValueFromNextArg(s, ownIndex, &text);
            else if (*afterLetter == ':' || *afterLetter == '=')
                text = afterLetter + 1;
            else
                text = afterLetter;
        }
        else if (def->flags & OPT_FLAG_INDEX)
            rc = rtOptIndexWithValue(s, def, s->argv[ownIndex] + rtOptLen(def->longName), ownIndex, &text);
        else if (*afterName)
            text = afterName + 1;
        else
            rc = rtOptValueFromNextArg(s, ownIndex, &text);
        if (RT_FAILURE(rc))
            return rc;
        // Conversion goes through g_RTGetOptConverters, so a program-supplied table decides which
        // types are accepted.
        rc = g_RTGetOptConverters.convertValue(text, def->flags, value);
        if (RT_FAILURE(rc))
        {
            // A failed value must not leave the index of the option it belonged to.
            s->currentIndex = OPT_INDEX_NONE;
            return rc;
        }
    }
    else if (afterLetter)
    {
        // A flag letter with more letters after it keeps the group open. On the group's first
        // letter, nextIndex is stepped back so that it still names this argument. Example "-vq":
        // the first call returns 'v', and the second returns 'q' and steps past "-vq".
        if (*afterLetter != '\0')
        {
            if (!inBundle)
                s->nextIndex--;
            s->nextShort = afterLetter;
        }
        else if (inBundle)
        {
            s->nextIndex++;
            s->nextShort = nullptr;
        }
    }
    else if (def->flags & OPT_FLAG_INDEX)
    {
        int rc = rtOptIndexWithoutValue(s, def, s->argv[ownIndex] + rtOptLen(def->longName));
        if (RT_FAILURE(rc))
            return rc;
    }

    // currentDef is set only on success. RTGetOptTakeValue reads it to attach extra values to this
    // option.
    s->currentDef = def;
    return def->id;
}

int RTGetOptTakeValue(OptionParserState *s, OptionValue *value, uint32_t typeFlags)
{
    value->u64 = 0;
    // The flags must name a value type, and only type bits and bits 16 to 23 may be set.
    if ((typeFlags & OPT_TYPE_MASK) == OPT_TYPE_NONE || (typeFlags & ~(OPT_TYPE_MASK | 0x00FF0000u)))
        return ERR_BAD_ARGUMENT;
    int32_t const skipped = rtOptSkipped(s);
    if (s->nextIndex + skipped >= s->argc)
        return ERR_OPT_VALUE_MISSING;
    // The taken argument is read past the held-back plain arguments, then rotated in front of them
    // like any option value.
    int32_t const at = s->nextIndex++;
    const char *text = s->argv[at + skipped];
    value->def = s->currentDef;
    if ((s->initFlags & OPT_INIT_MIXED) && skipped)
        rtOptMoveArg(s, at, at + skipped);
    return g_RTGetOptConverters.convertValue(text, typeFlags, value);
}

int RTGetOptConvertString(const char *text, uint32_t flags, OptionValue *value)
{
    if ((flags & OPT_FLAG_BASE_MASK) || (flags & OPT_TYPE_MASK) != OPT_TYPE_STRING)
        return ERR_INTERNAL;
    value->str = text;
    return 0;
}

int RTGetOptReportError(int rc, const OptionValue *value)
{
    // Positive codes other than a plain argument are option ids the caller did not handle. Those
    // in printable ASCII from 33 to 126 are shown as a short letter.
    if (rc == INF_OPT_PLAIN_ARGUMENT)
        RTMsgReportError("Invalid parameter: %s", value->str);
    else if (rc >= 33 && rc <= 126)
        RTMsgReportError("Unhandled option: -%c", rc);
    else if (rc > 0)
        RTMsgReportError("Unhandled option: %i (%#x)", rc, rc);
    else if (rc == ERR_OPT_UNKNOWN)
        RTMsgReportError("Unknown option: '%s'", value->str);
    else if (!value->def)
        RTMsgReportError("%Rrs\n", rc);
    else if (rc == ERR_OPT_VALUE_FORMAT)
        RTMsgReportError("The value given '%s' has an invalid format.", value->def->longName);
    else
        RTMsgReportError("%s: %Rrs\n", value->def->longName, rc);
    // Returns 2 whatever the status.
    return 2;
}
