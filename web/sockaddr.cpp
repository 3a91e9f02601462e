/* IPv4 socket addresses from and to host byte order; used by the web client
 * and the TFTP server. */
#include "web.h"

/* An address of 0 means any local address. */
void fill_sockaddr(DWORD address, WORD port, struct sockaddr_in *sa)
{
    memset(sa, 0, sizeof *sa);
    sa->sin_family = AF_INET;
    sa->sin_addr.s_addr = address != 0 ? htonl(address) : INADDR_ANY;
    sa->sin_port = htons(port);
}

void read_sockaddr(const struct sockaddr_in *sa, DWORD *address, WORD *port)
{
    *address = ntohl(sa->sin_addr.s_addr);
    *port = ntohs(sa->sin_port);
}
