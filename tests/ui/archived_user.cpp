// A static library that uses nothing of the form, standing for a layer that links `ui` and reaches programs only
// as an archive.
int archivedUser()
{
    return 1;
}
