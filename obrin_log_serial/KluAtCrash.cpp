/*
 * Runs the target crash check and turns the data it retrieves into named files and one ZIP.
 * CheckForCrash lets KluAtCrash fetch the crash data from the given port and hands the response to
 * ProcessTargetCrashResponse, which renames the files after the base name, decodes the crash text
 * and packs the results. Progress and failures go to standard error. The check can be stopped
 * through the m_finished flag, which StopCheck reads.
 */
#include "obrin_log_serial/KluAtCrash.h"

#include <cstdio>

#include "obrin_log_serial/Klbs.h"
#include "obrin_log_serial/common/KcCrashDecode.h"
#include "obrin_log_serial/common/KcCrashZip.h"
#include "obrin_log_serial/common/KcFile.h"
#include "obrin_log_serial/common/KcFileUtil.h"

namespace {

// Gives a retrieved file its final name, replacing a file of that name; the
// file keeps its old name when the move fails.
void MoveToFinalName(KcAString& path, const KcAString& target) {
    if (KcFile::Exists(target.c_str())) {
        KcFileUtil::DelFile(target.c_str());
    }
    if (KcFile::Rename(path.c_str(), target.c_str())) {
        path = target;
    }
}

}  // namespace

void KluAtCrash::OnStatus(const char* text) {
    fprintf(stderr, "TARGET-CRASH: %-60s\n", text != nullptr ? text : "");
}

// Without a flag the check is never told to stop.
bool KluAtCrash::StopCheck() {
    return m_finished != nullptr && m_finished->load();
}

// True means that a crash was found, even if decoding or zipping its files fails afterwards.
bool KlbsCrashCheck::CheckForCrash(const KcInterfaceInfo& crash_port, const KcAString& base_name) {
    KluAtCrash crash(&m_finished);
    KcAtCrash::Response response;
    if (!crash.CheckForCrash(crash_port, response)) {
        return false;
    }
    Klbs::ProcessTargetCrashResponse(response, base_name);
    return true;
}

void Klbs::ProcessTargetCrashResponse(const KcAtCrash::Response& response,
                                      const KcAString& base_name) {
    // These are copies because MoveToFinalName changes each path to the name the file really has,
    // and the steps below must open that one.
    KcAString crash_log = response.m_crashLogFile;
    KcAString ext_ram = response.m_extRamFile;
    KcAString crash_text = response.m_crashDumpFile;
    KcAString target;
    if (!crash_log.empty()) {
        target.Printf("%s-crashlog.txt", base_name.c_str());
        MoveToFinalName(crash_log, target);
    }
    if (!ext_ram.empty()) {
        target.Printf("%s-extram", base_name.c_str());
        target += response.m_extRamRaw ? ".dmp" : ".bin";
        MoveToFinalName(ext_ram, target);
    }
    // The log and RAM files get their final names even without a crash text, but then there is
    // nothing to decode or zip.
    if (crash_text.empty()) {
        return;
    }
    target.Printf("%s-crash.txt", base_name.c_str());
    MoveToFinalName(crash_text, target);

    KcCrashDecode decode;
    if (!decode.Decode(crash_text.c_str(), nullptr)) {
        fprintf(stderr, "TARGET-CRASH: Base64 decoding failed. %s\n", decode.m_error.c_str());
        return;
    }
    KcAStringList extra;
    for (const KcAString* path : {&crash_log, &ext_ram}) {
        if (!path->empty()) {
            extra.Add(*path);
        }
    }
    KcAString archive;
    KcAString error;
    if (!KcCrashZip(decode.m_outputFiles, &extra, archive, true, &error)) {
        fprintf(stderr, "TARGET-CRASH: Failed to make the crash ZIP. %s\n", error.c_str());
        return;
    }
    fprintf(stderr, "TARGET-CRASH: Crash ZIP saved to '%s'\n", archive.c_str());
}
