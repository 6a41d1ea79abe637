/*
 * Builds the property list by joining strings, without an XML library. The certificate becomes
 * base64 text inside an inner payload dictionary, and that dictionary is the single element of the
 * array in the outer one. The two indents only shape the layout.
 */
#include "features/secure_link/trust_profile.h"

#include <openssl/evp.h>

namespace pallimor {

namespace {

std::string base64(std::string_view bytes) {
    // Base64 gives 4 characters for each group of up to 3 bytes, and EVP_EncodeBlock also writes a
    // terminating zero, hence the extra one: 4 bytes need 4 * 2 + 1 = 9.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                 reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // The returned length leaves out the terminating zero, so 8 characters remain for 4 bytes.
    // Without this cut a zero byte would end up inside the XML.
    text.resize(static_cast<size_t>(length));
    return text;
}

// Every value here is a fixed text without markup characters, so none needs escaping.
std::string entry(const std::string& indent, const char* key, const std::string& valueXML) {
    // The value goes in as it stands, so it must already be a complete element, such as what
    // text() returns.
    return indent + "<key>" + key + "</key>\n" + indent + valueXML + "\n";
}
std::string text(const char* value) { return std::string("<string>") + value + "</string>"; }

}  // namespace

std::string trustProfile(std::string_view certificate) {
    const std::string in = "\t\t\t";
    // PayloadContent occurs at both levels with different types: here it holds the certificate
    // data, in the outer dictionary the array of payloads.
    std::string payload = "\t\t<dict>\n" +
                          entry(in, "PayloadType", text("com.apple.security.root")) +
                          entry(in, "PayloadVersion", "<integer>1</integer>") +
                          entry(in, "PayloadIdentifier", text("com.pallimor.ca.cert")) +
                          entry(in, "PayloadUUID", text("6F1C2A4E-2B7D-4C5A-9E1F-50A1C0DEC0A1")) +
                          entry(in, "PayloadDisplayName", text("Pallimor CA")) +
                          entry(in, "PayloadCertificateFileName", text("pallimor-ca.cer")) +
                          entry(in, "PayloadContent", "<data>" + base64(certificate) + "</data>") +
                          "\t\t</dict>\n";
    const std::string out = "\t";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n"
           "<dict>\n" +
           entry(out, "PayloadType", text("Configuration")) +
           entry(out, "PayloadVersion", "<integer>1</integer>") +
           entry(out, "PayloadIdentifier", text("com.pallimor.ca")) +
           entry(out, "PayloadUUID", text("3B8E9D10-7C2F-4E61-A5B3-50A1C0DEC0A2")) +
           entry(out, "PayloadDisplayName", text("Pallimor")) +
           entry(out, "PayloadOrganization", text("Pallimor")) +
           entry(out, "PayloadDescription",
                 text("Lets this iPhone open Pallimor on your Mac over HTTPS (needed for camera, mic and voice).")) +
           out + "<key>PayloadContent</key>\n" + out + "<array>\n" + payload + out + "</array>\n" +
           "</dict>\n"
           "</plist>\n";
}

}  // namespace pallimor
