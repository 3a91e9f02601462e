/* Digest authentication (RFC 2617) from the device's side: the challenge it
 * sends, and a full check of every Authorization line. The digests are made
 * with OpenSSL, never with the wizard's own MD5, so the two check each other. */
#include "device.h"

#include <openssl/evp.h>
#include <strings.h>

#include <map>
#include <random>

namespace {

// The one nonce state shared by make_challenge and check_authorization, read and written only
// under lock. current is what the next challenge carries, issued keeps every nonce ever made so an
// old one is recognised (answered stale, not refused), last_nc holds the highest nonce count taken
// per nonce, and uses drives the stale mode.
struct NonceBook {
    std::mutex lock;
    std::string current;
    int uses = 0;                       /* good answers with the current nonce */
    std::set<std::string> issued;
    std::map<std::string, unsigned long> last_nc;
    std::mt19937 rng;
    bool seeded = false;
};
NonceBook Nonces;

std::string new_nonce_locked()
{
    // Seeded on first use from Cfg.seed, so the same seed setting gives the same sequence of
    // nonces on every run.
    if (!Nonces.seeded) {
        Nonces.rng.seed(Cfg.seed * 2654435761u + 17);
        Nonces.seeded = true;
    }
    // Sixteen draws, one byte each, make a 32-character hexadecimal nonce. It becomes current with
    // its use count reset and stays in issued for good. Called only with Nonces.lock held, as
    // make_challenge does.
    unsigned char raw[16];
    for (unsigned char &b : raw)
        b = (unsigned char)(Nonces.rng() & 0xff);
    std::string n = to_hex(raw, sizeof raw);
    Nonces.current = n;
    Nonces.uses = 0;
    Nonces.issued.insert(n);
    return n;
}

void md5(const std::string &s, unsigned char out[16])
{
    EVP_Digest(s.data(), s.size(), out, nullptr, EVP_md5(), nullptr);
}

bool same_text(const std::string &a, const char *b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// A setting of "none" becomes the empty string, which tells make_challenge to leave the field out
// and the checks to expect none.
std::string offered_qop()
{
    return Cfg.qop == "none" ? std::string() : Cfg.qop;
}

std::string offered_algorithm()
{
    return Cfg.algorithm == "none" ? std::string() : Cfg.algorithm;
}

/* key=value pairs, values quoted (with \ escapes) or bare, separated by commas
 * and optional blanks. Keys are compared without regard to case. */
bool parse_params(const std::string &s, std::map<std::string, std::string> *out)
{
    // Each pass skips separators, takes the key up to '=', trims its trailing blanks and lowers
    // it, so ` Realm ="x"` gives key "realm". A key that comes twice keeps its last value.
    size_t i = 0, n = s.size();
    while (i < n) {
        while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == ','))
            i++;
        if (i >= n)
            break;
        size_t eq = s.find('=', i);
        if (eq == std::string::npos)
            return false;
        std::string key = s.substr(i, eq - i);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.pop_back();
        for (char &c : key)
            c = (char)tolower((unsigned char)c);
        i = eq + 1;
        std::string value;
        // Inside quotes a backslash takes the next character as it is. Input that ends before the
        // closing quote fails the whole parse.
        if (i < n && s[i] == '"') {
            i++;
            while (i < n && s[i] != '"') {
                if (s[i] == '\\' && i + 1 < n)
                    i++;
                value += s[i++];
            }
            if (i >= n)
                return false;           /* no closing quote */
            i++;
        } else {
            /* A bare value runs on over commas while the next piece holds no
             * '=': the wizard writes a qop list unquoted (qop=auth,auth-int). */
            for (;;) {
                // For `qop=auth,auth-int, nc=00000001` the value first stops at "auth". The piece
                // "auth-int" holds no '=', so the comma and that piece are added. The next piece "
                // nc=00000001" holds one, so the value ends as "auth,auth-int".
                while (i < n && s[i] != ',')
                    value += s[i++];
                size_t next = s.find(',', i + 1);
                std::string piece = i < n ? s.substr(i + 1, next == std::string::npos ? std::string::npos : next - i - 1) : "";
                if (i >= n || piece.find('=') != std::string::npos)
                    break;
                value += s[i++];
            }
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.pop_back();
        }
        (*out)[key] = value;
    }
    return true;
}

// Exactly eight hexadecimal digits. check_fields asks for it only when qop is present.
bool is_nc(const std::string &nc)
{
    if (nc.size() != 8)
        return false;
    for (char c : nc)
        if (!isxdigit((unsigned char)c))
            return false;
    return true;
}

/* HA1 in one of the two MD5-sess forms: over the 16 raw bytes of the first
 * MD5 (what the wizard does), or over its hexadecimal text (RFC 2617 text). */
std::string ha1_hex(bool sess, bool raw_form, const std::string &nonce, const std::string &cnonce)
{
    // HA1 is MD5(user:realm:password). For MD5-sess it is hashed again with the nonce and cnonce,
    // fed either the 16 raw bytes or their 32 hex characters.
    unsigned char d[16];
    md5(Cfg.user + ":" + Cfg.realm + ":" + Cfg.password, d);
    if (sess) {
        std::string first = raw_form ? std::string((const char *)d, 16) : to_hex(d, 16);
        md5(first + ":" + nonce + ":" + cnonce, d);
    }
    return to_hex(d, 16);
}

std::string expected_response(const std::string &ha1, const std::string &method,
                              const std::string &uri, const std::map<std::string, std::string> &p)
{
    auto get = [&](const char *k) {
        auto it = p.find(k);
        return it == p.end() ? std::string() : it->second;
    };
    // With no qop this is MD5(HA1:nonce:HA2). Otherwise nc, cnonce and qop enter the hash as the
    // client sent them. The auth-int test ignores case, but the client's own spelling is what gets
    // hashed.
    std::string qop = get("qop");
    std::string a2 = method + ":" + uri;
    if (same_text(qop, "auth-int"))
        a2 += ":" + md5_hex("");        /* every request here is bodiless */
    std::string ha2 = md5_hex(a2);
    if (qop.empty())
        return md5_hex(ha1 + ":" + get("nonce") + ":" + ha2);
    return md5_hex(ha1 + ":" + get("nonce") + ":" + get("nc") + ":" + get("cnonce") + ":" + qop +
                   ":" + ha2);
}

bool qop_allowed(const std::string &q, std::string *why)
{
    // With no qop offered, an answer must carry none. Otherwise q must be one offered token: for
    // an offer of "auth,auth-int", "auth-int" passes the token loop, while "auth,auth-int" passes
    // only the echo shortcut, so --strict-qop refuses it. why is written only on refusal.
    std::string offered = offered_qop();
    if (offered.empty()) {
        if (!q.empty())
            *why = "qop-not-offered";
        return q.empty();
    }
    if (q.empty()) {
        *why = "qop-missing";
        return false;
    }
    /* The wizard echoes a list of options as it came; a device that accepts
     * that is the default, --strict-qop refuses it. */
    if (q == offered && !Cfg.strict_qop)
        return true;
    size_t start = 0;
    while (start <= offered.size()) {
        size_t comma = offered.find(',', start);
        std::string one = offered.substr(start, comma == std::string::npos ? std::string::npos
                                                                         : comma - start);
        if (one == q)
            return true;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    *why = "qop";
    return false;
}

bool algorithm_allowed(const std::string &a)
{
    // An offer of MD5-sess admits only MD5-sess. Otherwise an absent algorithm or MD5, in any
    // case, passes.
    bool sess_offered = same_text(offered_algorithm(), "MD5-sess");
    if (sess_offered)
        return same_text(a, "MD5-sess");
    return a.empty() || same_text(a, "MD5");
}

/* Everything but the digest itself and the nonce's freshness. */
bool check_fields(const std::map<std::string, std::string> &p, const std::string &target,
                  std::string *why)
{
    auto get = [&](const char *k) {
        auto it = p.find(k);
        return it == p.end() ? std::string() : it->second;
    };
    // The order of these tests decides which reason is reported when several fields are wrong. uri
    // must equal the request target exactly, and opaque is tested only when one is configured.
    if (!p.count("username") || get("username") != Cfg.user)
        return *why = "username", false;
    if (!p.count("realm") || get("realm") != Cfg.realm)
        return *why = "realm", false;
    if (!p.count("uri") || get("uri") != target)
        return *why = "uri", false;
    if (!algorithm_allowed(get("algorithm")))
        return *why = "algorithm", false;
    if (!Cfg.opaque.empty() && get("opaque") != Cfg.opaque)
        return *why = "opaque", false;
    if (!qop_allowed(get("qop"), why))
        return false;
    // cnonce and nc are required only alongside a qop, as the RFC 2069 form uses neither.
    if (!get("qop").empty()) {
        if (get("cnonce").empty())
            return *why = "cnonce", false;
        if (!is_nc(get("nc")))
            return *why = "nc", false;
    }
    if (!p.count("response"))
        return *why = "response-missing", false;
    return true;
}

bool response_matches(const std::map<std::string, std::string> &p, const std::string &method,
                      const std::string &uri)
{
    // The given response is lowered before being compared with the hexadecimal digest. Without
    // sess both HA1 forms are equal, so only the first is tried. With sess, sess_form picks raw,
    // hex, or raw then hex.
    const std::string &nonce = p.at("nonce");
    std::string cnonce = p.count("cnonce") ? p.at("cnonce") : std::string();
    std::string given = p.at("response");
    for (char &c : given)
        c = (char)tolower((unsigned char)c);
    bool sess = p.count("algorithm") && same_text(p.at("algorithm"), "MD5-sess");
    bool try_raw = !sess || Cfg.sess_form != SessForm::hex;
    bool try_hex = sess && Cfg.sess_form != SessForm::raw;
    if (try_raw && given == expected_response(ha1_hex(sess, true, nonce, cnonce), method, uri, p))
        return true;
    return try_hex && given == expected_response(ha1_hex(sess, false, nonce, cnonce), method, uri, p);
}

} // namespace

std::string md5_hex(const std::string &s)
{
    unsigned char d[16];
    md5(s, d);
    return to_hex(d, 16);
}

std::string make_challenge(bool stale, std::string *nonce_out)
{
    // A new nonce is made when none exists yet, on every challenge in fresh mode, and in stale
    // mode once nonce_uses good answers have used the current one up. Fixed mode keeps one nonce
    // for the whole run. The lock is released before the header is built.
    std::string nonce;
    {
        std::lock_guard<std::mutex> hold(Nonces.lock);
        bool used_up = Cfg.nonce_mode == NonceMode::stale && Nonces.uses >= Cfg.nonce_uses;
        if (Nonces.current.empty() || Cfg.nonce_mode == NonceMode::fresh || used_up)
            new_nonce_locked();
        nonce = Nonces.current;
    }
    *nonce_out = nonce;
    std::string h = "WWW-Authenticate: Digest realm=\"" + Cfg.realm + "\", nonce=\"" + nonce + "\"";
    std::string alg = offered_algorithm();
    // algorithm_unquoted writes the algorithm bare. qop, realm, nonce and opaque are always
    // quoted.
    if (!alg.empty())
        h += Cfg.algorithm_unquoted ? ", algorithm=" + alg : ", algorithm=\"" + alg + "\"";
    if (!offered_qop().empty())
        h += ", qop=\"" + offered_qop() + "\"";
    if (!Cfg.opaque.empty())
        h += ", opaque=\"" + Cfg.opaque + "\"";
    if (stale)
        h += ", stale=true";
    return h;
}

AuthVerdict check_authorization(const std::string &value, const std::string &method,
                                const std::string &target)
{
    AuthVerdict v;
    // The scheme word is matched without regard to case and must be followed by a space. The
    // parameters are parsed from what comes after it.
    if (value.size() < 7 || strncasecmp(value.c_str(), "Digest ", 7) != 0) {
        v.reason = "scheme";
        return v;
    }
    std::map<std::string, std::string> p;
    if (!parse_params(value.substr(7), &p)) {
        v.reason = "syntax";
        return v;
    }
    if (!check_fields(p, target, &v.reason))
        return v;
    // The lock is held to the end so issued, current, uses and last_nc stay consistent with a
    // challenge being made on another thread.
    std::lock_guard<std::mutex> hold(Nonces.lock);
    const std::string nonce = p.count("nonce") ? p.at("nonce") : std::string();
    // A nonce this device never issued is refused outright, never answered stale.
    if (!Nonces.issued.count(nonce)) {
        v.reason = "nonce";
        return v;
    }
    if (!response_matches(p, method, target)) {
        v.reason = "response";
        return v;
    }
    /* A right answer to a nonce we no longer take: tell the client to retry
     * with the new one without asking its user (stale=true). */
    bool used_up = Cfg.nonce_mode == NonceMode::stale && Nonces.uses >= Cfg.nonce_uses;
    // The digest is checked before staleness, so stale=true reaches only a client that computed
    // the right answer.
    if (nonce != Nonces.current || used_up) {
        v.stale = true;
        v.reason = "stale";
        return v;
    }
    // The nonce count must rise strictly for each nonce. The map starts each nonce at 0, so
    // 00000001 passes once and a replay of it fails, as does 00000000.
    if (p.count("qop") && !p.at("qop").empty()) {
        unsigned long nc = strtoul(p.at("nc").c_str(), nullptr, 16);
        unsigned long &last = Nonces.last_nc[nonce];
        if (nc <= last) {
            v.reason = "nc-not-increasing";
            return v;
        }
        last = nc;
    }
    // Only a full success counts a use. In stale mode with nonce_uses 2, two answers pass, and the
    // third with the same nonce is answered stale until a new challenge replaces it.
    Nonces.uses++;
    v.ok = true;
    return v;
}
