#ifndef TARNWICK_FRAMING_H
#define TARNWICK_FRAMING_H

// The 16-bit little-endian word that opens every message of the access point,
// the name server and the gateway: low 13 bits the total length (the word
// included), top 3 bits the message type.

inline void putFramingWord(unsigned char *buffer, int length, int type)
{
    buffer[0] = static_cast<unsigned char>(length & 0xFF);
    buffer[1] = static_cast<unsigned char>(((length >> 8) & 0x1F) | ((type & 0x7) << 5));
}

inline int framedLength(const unsigned char *buffer)
{
    return ((buffer[1] & 0x1F) << 8) | buffer[0];
}

inline int framedType(const unsigned char *buffer)
{
    return buffer[1] >> 5;
}

// Little-endian fields inside messages.
inline unsigned readLE16(const unsigned char *p)
{
    return unsigned(p[0]) | (unsigned(p[1]) << 8);
}

inline unsigned long readLE32(const unsigned char *p)
{
    return (unsigned long)p[0] | ((unsigned long)p[1] << 8) | ((unsigned long)p[2] << 16)
        | ((unsigned long)p[3] << 24);
}

inline void putLE16(unsigned char *p, unsigned value)
{
    p[0] = static_cast<unsigned char>(value & 0xFF);
    p[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

inline void putLE32(unsigned char *p, unsigned long value)
{
    p[0] = static_cast<unsigned char>(value & 0xFF);
    p[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
    p[2] = static_cast<unsigned char>((value >> 16) & 0xFF);
    p[3] = static_cast<unsigned char>((value >> 24) & 0xFF);
}

#endif
