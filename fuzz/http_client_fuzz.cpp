// Fuzzes the GET client reading answers: the status line, header lines,
// redirects and the three body framings, and a gzip body unpacked as the
// structure download does. The input is a first line "<url>[ <refuse after>]"
// and then the answer to each connection, answers separated by lines
// "--8<--" (the last one repeats). A loopback server inside this program plays
// them; every Location line it sends is pointed back at itself, so the client
// never looks a name up nor leaves this machine. The progress callback refuses
// the body once more than <refuse after> bytes have come; for such an input
// the server sends the header block and two halves of the rest a moment apart,
// so that the body arrives in receives of its own (only these inputs wait).
// A Get ends with a body within the limit (status 200) or a CERRTYPE code,
// never with a failed connection and never after more than the redirects allowed.
#include "CBuffer.h"
#include "CGzipBuffer.h"
#include "CHttpClient.h"
#include "CStr.h"
#include "ErrorCodes.h"
#include "FuzzSupport.h"
#include "TcpListener.h"
#include "TcpSocket.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using fuzzsupport::Check;

namespace
{
const size_t BODY_LIMIT = 64 * 1024;
const size_t GUNZIP_LIMIT = 1u << 20;
const int GET_TIMEOUT = 10;             // seconds; nothing here stalls
const int SERVER_WAIT_MS = 5000;
const size_t BLOCK_SIZE = 1024;         // small, so a body to the close comes in parts
const auto PACE = std::chrono::milliseconds(1);
const char* const SEPARATOR = "\n--8<--\n";
const char* const LOCATION = "location:";
const size_t LOCATION_LENGTH = 9;

bool StartsWithNoCase(const std::string& text, size_t at, const char* lower, size_t n)
{
    if (text.size() - at < n)
        return false;
    for (size_t i = 0; i < n; i++)
    {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i])
            return false;
    }
    return true;
}

// Plays the answers of the current input, one per connection, in order.
class AnswerServer
{
public:
    bool Start()
    {
        if (!m_Listener.Listen(TcpSocket::LoopbackAddress(), 0))
            return false;
        m_Base = "http://127.0.0.1:" + std::to_string(m_Listener.GetPort());
        std::thread([this] { Run(); }).detach();
        return true;
    }

    uint16_t Port() const { return m_Listener.GetPort(); }

    void SetAnswers(std::vector<std::string> answers, bool paced)
    {
        for (std::string& answer : answers)
            answer = PointedHome(answer);
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Answers = std::move(answers);
        m_bPaced = paced;
        m_nConnections = 0;
    }

    size_t Connections()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_nConnections;
    }

private:
    // Every line that the client could take for a Location header names us.
    std::string PointedHome(const std::string& answer) const
    {
        std::string out;
        size_t at = 0;
        while (at < answer.size())
        {
            size_t end = answer.find('\n', at);
            end = end == std::string::npos ? answer.size() : end + 1;
            if (StartsWithNoCase(answer, at, LOCATION, LOCATION_LENGTH))
            {
                size_t value = at + LOCATION_LENGTH;
                while (value < end && (answer[value] == ' ' || answer[value] == '\t'))
                    value++;
                out += "Location: " + m_Base;
                if (value == end || answer[value] != '/')
                    out += '/';
                out.append(answer, value, end - value);
            }
            else
                out.append(answer, at, end - at);
            at = end;
        }
        return out;
    }

    void Run()
    {
        for (;;)
        {
            TcpSocket client;
            if (m_Listener.Accept(client, -1) != TcpListener::Accepted)
                continue;
            std::string answer;
            bool paced = false;
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                if (!m_Answers.empty())
                    answer = m_Answers[m_nConnections < m_Answers.size() ? m_nConnections : m_Answers.size() - 1];
                paced = m_bPaced;
                m_nConnections++;
            }
            // The whole request first, so closing never resets the answer away.
            ReadHead(client);
            if (paced)
                SendPaced(client, answer);
            else
                Send(client, answer, 0, answer.size());
            client.Shutdown(TcpSocket::ShutdownSend);
        }
    }

    static void Send(TcpSocket& client, const std::string& answer, size_t from, size_t to)
    {
        client.SendAll(answer.data() + from, static_cast<int>(to - from), SERVER_WAIT_MS);
    }

    static void SendPaced(TcpSocket& client, const std::string& answer)
    {
        // Up to the blank line that ends the header block, whichever form it takes.
        size_t head = std::min(answer.find("\n\r\n"), answer.find("\n\n"));
        head = head == std::string::npos ? answer.size() : answer.find('\n', head + 1) + 1;
        const size_t half = head + (answer.size() - head) / 2;
        Send(client, answer, 0, head);
        std::this_thread::sleep_for(PACE);
        Send(client, answer, head, half);
        std::this_thread::sleep_for(PACE);
        Send(client, answer, half, answer.size());
    }

    static void ReadHead(TcpSocket& client)
    {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && client.WaitReadable(SERVER_WAIT_MS) == TcpSocket::WaitReady)
        {
            int n = client.Receive(buffer, sizeof(buffer));
            if (n <= 0)
                break;
            head.append(buffer, static_cast<size_t>(n));
        }
    }

    TcpListener m_Listener;
    std::string m_Base;
    std::mutex m_Mutex;
    std::vector<std::string> m_Answers;
    bool m_bPaced = false;
    size_t m_nConnections = 0;
};

AnswerServer* g_AnswerServer = nullptr;

struct Input
{
    std::string url;
    long refuseAfter = -1;   // none
    std::vector<std::string> answers;
};

Input Split(const uint8_t* data, size_t size)
{
    Input input;
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t eol = text.find('\n');
    input.url = text.substr(0, eol);
    size_t blank = input.url.rfind(' ');
    if (blank != std::string::npos && blank + 1 < input.url.size() &&
        input.url.find_first_not_of("0123456789", blank + 1) == std::string::npos && input.url.size() - blank < 9)
    {
        input.refuseAfter = std::atol(input.url.c_str() + blank + 1);
        input.url.resize(blank);
    }
    if (eol == std::string::npos)
        return input;
    const size_t separator = std::char_traits<char>::length(SEPARATOR);
    size_t at = eol + 1;
    for (;;)
    {
        size_t next = text.find(SEPARATOR, at);
        if (next == std::string::npos)
        {
            input.answers.push_back(text.substr(at));
            return input;
        }
        input.answers.push_back(text.substr(at, next + 1 - at));
        at = next + separator;
    }
}

bool Progress(void* user, int bytesReceived, int)
{
    long refuseAfter = *static_cast<long*>(user);
    return refuseAfter < 0 || bytesReceived <= refuseAfter;
}

// As the structure download unpacks a compressed file.
void Gunzip(const CBuffer& body)
{
    CGzipBuffer gz(body.GetData(), body.GetSize());
    gz.SetOutputLimit(GUNZIP_LIMIT);
    try
    {
        gz.Decompress();
    }
    catch (CERRTYPE)
    {
    }
    Check(gz.m_nOutputLength <= GUNZIP_LIMIT);
}
}   // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_AnswerServer = new AnswerServer;
    if (!g_AnswerServer->Start())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input input = Split(data, size);
    g_AnswerServer->SetAnswers(input.answers, input.refuseAfter >= 0);

    CHttpClient client;
    client.SetBodyLimit(BODY_LIMIT);
    client.SetTimeout(GET_TIMEOUT);
    client.m_nBlockSize = BLOCK_SIZE;
    try
    {
        client.SetUrl(CStr(input.url.c_str()));
    }
    catch (CERRTYPE)
    {
        // The defaults stay; the answers are read all the same.
    }
    client.m_Host = "127.0.0.1";
    client.SetPort(g_AnswerServer->Port());
    client.m_pProgress = Progress;
    client.m_pCallbackUser = &input.refuseAfter;

    std::unique_ptr<CBuffer> body;
    try
    {
        body.reset(client.Get());
    }
    catch (CERRTYPE code)
    {
        Check(code != ERR_HTTP_CONNECT);
    }
    Check(g_AnswerServer->Connections() <= static_cast<size_t>(CHttpClient::MAX_REDIRECTS) + 1);
    if (body)
    {
        Check(client.m_nStatus == 200);
        Check(body->GetSize() <= BODY_LIMIT);
        if (body->GetSize() >= 2 && body->GetData()[0] == 0x1F && body->GetData()[1] == 0x8B)
            Gunzip(*body);
    }
    return 0;
}
