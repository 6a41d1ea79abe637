/*
 * Joins a phone part, chosen by whether a network address was found, to a closing part that is
 * shown either way.
 */
#include "app/banner.h"

namespace pallimor {

std::string bannerText(const std::string& ip, const Options& options, const std::string& code, bool httpsRuns) {
    const std::string p = std::to_string(options.port);
    const std::string secure = std::to_string(options.httpsPort());
    std::string phone;
    if (ip == "localhost") {
        phone = "Pallimor is running, but no network was found.\n"
                "The phone cannot reach this computer until it joins one: connect it to the phone's Wi-Fi,\n"
                "then start Pallimor again to get the phone's link.\n"
                "\n";
    } else {
        // The code follows "#", a fragment that browsers leave out of the HTTP request; the camera
        // link uses "?k=", which the request does carry.
        phone = "Pallimor is running. On the phone (same Wi-Fi), open Safari and go to:\n"
                "\n"
                "    http://" + ip + ":" + p + "/#k=" + code + "\n"
                "\n"
                "Then tap Share \xE2\x86\x92 Add to Home Screen. Hold any key to choose your apps.\n"
                "\n";
        // Being inside this branch, these lines stay out for "localhost" even when httpsRuns is
        // true. The profile link is plain http because the phone trusts the certificate only after
        // these steps.
        if (httpsRuns)
            phone += "Modern iPhone (voice, camera, mic): once, open http://" + ip + ":" + p + "/pallimor.mobileconfig,\n"
                     "install it, enable it in Settings \xE2\x86\x92 General \xE2\x86\x92 About \xE2\x86\x92 Certificate Trust Settings,\n"
                     "then use https://" + ip + ":" + secure + "/#k=" + code + "\n";
    }
    return "\n" + phone +
           "Camera for OBS (Media Source): http://localhost:" + p + "/camera.mjpg?k=" + code + "\n"
           "Ctrl-C to quit.\n"
           "\n";
}

}  // namespace pallimor
