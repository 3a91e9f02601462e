/* Start-up of both wizards: Winsock, the PC's addresses, the random seed,
 * the control classes, the embedded image and the model it is for.
 * Main thread, once, before any other thread exists. */
#include "shell.h"

/* The PC's IPv4 addresses as the resolver lists its own name: at most 8, in
 * its order, host byte order, the rest 0. */
void list_local_addresses(LocalAddressTable *list)
{
    gethostname(list->host_name, 127);
    struct hostent *host = gethostbyname(list->host_name);
    for (int i = 0; i < MAX_LOCAL_ADDRESSES; i++)
        list->addresses[i] = 0;
    for (int i = 0; host && i < MAX_LOCAL_ADDRESSES; i++) {
        const unsigned char *entry = (const unsigned char *)host->h_addr_list[i];
        if (!entry)
            break;
        u_long netOrder;
        memcpy(&netOrder, entry, 4);
        list->addresses[i] = ntohl(netOrder);
        trace("Client IP = %x\n", list->addresses[i]);
    }
    list->selected = list->addresses[0];
}

/* Finds image `id` of type VEK_FIRMWARE and fills `image`. 1 on success; 0
 * when it is missing or shorter than its header. The version is cut to what
 * the header copy can hold, so an unterminated text stays inside it. */
int load_image(int id, ImageRecord *image)
{
    HRSRC res = FindResourceA(ProgramInstance, MAKEINTRESOURCEA(id), "VEK_FIRMWARE");
    if (!res)
        return 0;
    DWORD size = SizeofResource(ProgramInstance, res);
    HGLOBAL loaded = LoadResource(ProgramInstance, res);
    const unsigned char *data = loaded ? (const unsigned char *)LockResource(loaded) : NULL;
    if (!data || size < IMAGE_HEADER_SIZE)
        return 0;
    image->data = data;
    image->size = size;
    memcpy(image->header, data, IMAGE_HEADER_SIZE);
    read_image_version(image->header, image->version, sizeof image->version);
    return 1;
}

static int row_matches(const ModelRow *row, const unsigned char *header)
{
    if (row->exact)
        return strncmp((const char *)header, row->magic, row->length) == 0;
    return _strnicmp((const char *)header, row->magic, row->length) == 0;
}

/* First matching row names the model; none gives "ODM-Product", an adapter.
 * 1 when a row matched, 0 when none did. */
int identify_model(const ModelRow *table, int rows, const unsigned char *header, ModelRecord *model)
{
    model->is_phone = 0;
    for (int i = 0; i < rows; i++) {
        if (row_matches(&table[i], header)) {
            snprintf(model->name, sizeof model->name, "%s", table[i].name);
            model->is_phone = table[i].is_phone;
            return 1;
        }
    }
    snprintf(model->name, sizeof model->name, "%s", "ODM-Product");
    return 0;
}

void start_up(void)
{
    WSADATA wsa;
    if (WSAStartup(Variant->winsock_version, &wsa) != 0)
        fail_run("Upgrade Failed: Winsock init error");
    list_local_addresses(&LocalAddressList);
    srand(timeGetTime());

    INITCOMMONCONTROLSEX icc;
    icc.dwSize = sizeof icc;
    icc.dwICC = Variant->common_control_classes;
    InitCommonControlsEx(&icc);

    if (!load_image(Variant->image_id, &ImageInfo))
        fail_run("Upgrade Failed: the firmware image is missing from this program");
    identify_model(Variant->models, Variant->model_count, ImageInfo.header, &ModelInfo);
}
