/* The upgrade command and what follows it: wait until idle, fetch the image
 * by TFTP, restart (web down for a while), come back with the new version. */
#include "device.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

const size_t kVersionAt = 92;
const size_t kHeaderSize = 128;

void set_phase(Phase p)
{
    std::lock_guard<std::mutex> hold(Device.lock);
    Device.phase = p;
}

/* Sleeps in small steps so SIGTERM is never kept waiting. */
void nap(int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!StopRequested && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

/* The version text the image carries at byte 92, NUL-terminated inside the
 * 128-byte header; empty when the image is too short to hold one. */
std::string image_version(const std::vector<unsigned char> &img)
{
    if (img.size() <= kVersionAt)
        return std::string();
    size_t end = std::min(img.size(), kHeaderSize);
    size_t n = 0;
    while (kVersionAt + n < end && img[kVersionAt + n] != 0)
        n++;
    return std::string((const char *)&img[kVersionAt], n);
}

void save_image(const std::vector<unsigned char> &img)
{
    if (Cfg.save_path.empty())
        return;
    FILE *f = fopen(Cfg.save_path.c_str(), "wb");
    bool ok = f && fwrite(img.data(), 1, img.size(), f) == img.size();
    if (f && fclose(f) != 0)
        ok = false;
    log_line(ok ? "upgrade saved %s" : "upgrade error cannot-save %s", Cfg.save_path.c_str());
}

/* The restart begins the moment the image is in; the TFTP side may still
 * be answering resends of the last block meanwhile. */
void begin_restart()
{
    set_phase(Phase::restarting);
    log_line("device restarting ms=%d", Cfg.restart_ms);
}

void finish_restart(const std::vector<unsigned char> &img, std::chrono::steady_clock::time_point began)
{
    auto spent = std::chrono::steady_clock::now() - began;
    nap(Cfg.restart_ms - (int)std::chrono::duration_cast<std::chrono::milliseconds>(spent).count());
    if (StopRequested)
        return;
    if (Cfg.never_return) {
        set_phase(Phase::gone);
        log_line("device gone");
        return;
    }
    std::string version = Cfg.has_version_after ? Cfg.version_after : image_version(img);
    {
        std::lock_guard<std::mutex> hold(Device.lock);
        Device.software_version = version;
        Device.restarted = true;
        Device.phase = Phase::idle;
    }
    log_line("device up version=\"%s\"", escape_text(version).c_str());
}

void run_upgrade(UpgradeOrder order)
{
    nap(Cfg.upgrade_delay_ms);
    std::vector<unsigned char> img;
    if (StopRequested)
        return;
    std::chrono::steady_clock::time_point began;
    auto received = [&](const std::vector<unsigned char> &got) {
        began = std::chrono::steady_clock::now();
        save_image(got);
        begin_restart();
    };
    if (!tftp_fetch(order, &img, received)) {
        set_phase(Phase::idle);         /* keeps the old firmware */
        log_line("upgrade failed");
        return;
    }
    finish_restart(img, began);
}

/* Reads up to 5 decimal digits; returns how many were read. */
int parse_decimal(const char *s, const char **end, unsigned *value)
{
    unsigned v = 0;
    int digits = 0;
    while (*s >= '0' && *s <= '9' && digits < 5) {
        v = v * 10 + (unsigned)(*s++ - '0');
        digits++;
    }
    *end = s;
    *value = v;
    return digits;
}

} // namespace

std::string dotted(uint32_t a)
{
    char buf[20];
    snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return buf;
}

/* "/admin/upgrade?tftp://A.B.C.D:PORT/NAME"; the file name is everything
 * after the port, its leading slash included. */
bool parse_upgrade_target(const std::string &target, UpgradeOrder *order, std::string *why)
{
    const char prefix[] = "/admin/upgrade?tftp://";
    if (target.compare(0, sizeof prefix - 1, prefix) != 0)
        return *why = "not-tftp", false;
    const char *s = target.c_str() + sizeof prefix - 1;
    uint32_t addr = 0;
    for (int i = 0; i < 4; i++) {
        const char *end;
        unsigned octet;
        if (!parse_decimal(s, &end, &octet) || octet > 255 || *end != (i < 3 ? '.' : ':'))
            return *why = "address", false;
        addr = addr << 8 | octet;
        s = end + 1;
    }
    unsigned port;
    const char *end;
    if (!parse_decimal(s, &end, &port) || port == 0 || port > 65535)
        return *why = "port", false;
    if (*end != '/' || end[1] == 0)
        return *why = "name", false;
    order->address = addr;
    order->port = (uint16_t)port;
    order->name = end;
    return true;
}

/* The device only fetches from the machine that told it to, unless
 * --tftp-to-any: the simulator must never send anywhere it was not asked to
 * by the one talking to it. */
bool start_upgrade(const UpgradeOrder &order, uint32_t requester, std::string *why)
{
    if (!Cfg.tftp_to_any && order.address != requester) {
        *why = "address is not the requester's";
        log_line("upgrade refused to=%s requester=%s", dotted(order.address).c_str(),
                 dotted(requester).c_str());
        return false;
    }
    if (Cfg.no_fetch) {
        /* another TFTP client fetches in its place; the device stays idle */
        log_line("upgrade not-fetching to=%s:%u name=%s", dotted(order.address).c_str(), order.port,
                 order.name.c_str());
        return true;
    }
    {
        std::lock_guard<std::mutex> hold(Device.lock);
        if (Device.phase != Phase::idle) {
            *why = "busy";
            log_line("upgrade ignored busy");
            return false;
        }
        Device.phase = Phase::fetching;
    }
    log_line("upgrade accepted to=%s:%u name=%s", dotted(order.address).c_str(), order.port,
             order.name.c_str());
    std::thread(run_upgrade, order).detach();
    return true;
}

std::string sha256_hex(const std::vector<unsigned char> &img)
{
    unsigned char d[32];
    unsigned int len = 0;
    EVP_Digest(img.data(), img.size(), d, &len, EVP_sha256(), nullptr);
    return to_hex(d, len);
}
