#include "pdms/pdms.h"

int main()
{
    return 0;
}
